# A full ICE agent (aioice) that connects to one ICE-lite UDP candidate of the worker and
# reports what it did on standard output, one line per fact:
#
#   local <ip> <port>      the host candidate it checks from
#   connected              its checks succeeded and a pair is nominated
#   sent                   it sent one datagram of data over the nominated pair
#
#   aioice_peer.py controlling|controlled <ufrag> <password> <ip> <port>
#
# Started as controlled it must learn from the worker's 487 that it is the controlling side.
# Exits non-zero when aioice is missing or the checks do not complete in time.
import asyncio
import sys

import aioice
import aioice.ice


async def main():
    role, ufrag, password, ip, port = sys.argv[1:6]

    # Host candidates on loopback only, where the worker listens.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

    connection = aioice.Connection(ice_controlling=(role == "controlling"), use_ipv6=False)
    connection.remote_is_lite = True
    connection.remote_username = ufrag
    connection.remote_password = password

    await connection.gather_candidates()

    local = connection.get_default_candidate(1)
    print("local %s %d" % (local.host, local.port), flush=True)

    await connection.add_remote_candidate(
        aioice.Candidate(
            foundation="udpcandidate",
            component=1,
            transport="udp",
            priority=1076302079,
            host=ip,
            port=int(port),
            type="host",
        )
    )
    await connection.add_remote_candidate(None)

    await asyncio.wait_for(connection.connect(), timeout=10)
    print("connected", flush=True)

    await connection.send(b"data after ICE")
    print("sent", flush=True)

    await connection.close()


asyncio.run(main())
