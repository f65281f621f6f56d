#!/usr/bin/python3
# An SRTP peer on pylibsrtp for the session tests. Reads lines from standard input:
#
#   session <profile> <key hex>     starts an inbound and an outbound session with that key
#   unprotect rtp|rtcp <hex>        prints "ok <plain hex>" or "error <reason>"
#   protect rtp|rtcp <hex>          prints "ok <protected hex>" or "error <reason>"
#
# and answers each unprotect/protect line with one line on standard output.
import sys

from pylibsrtp import Error, Policy, Session

PROFILES = {
    "AEAD_AES_256_GCM": Policy.SRTP_PROFILE_AEAD_AES_256_GCM,
    "AEAD_AES_128_GCM": Policy.SRTP_PROFILE_AEAD_AES_128_GCM,
    "AES128_CM_SHA1_80": Policy.SRTP_PROFILE_AES128_CM_SHA1_80,
    "AES128_CM_SHA1_32": Policy.SRTP_PROFILE_AES128_CM_SHA1_32,
}

inbound = outbound = None

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "session":
        key = bytes.fromhex(words[2])
        profile = PROFILES[words[1]]
        inbound = Session(policy=Policy(key=key, ssrc_type=Policy.SSRC_ANY_INBOUND, srtp_profile=profile))
        outbound = Session(policy=Policy(key=key, ssrc_type=Policy.SSRC_ANY_OUTBOUND, srtp_profile=profile))
        continue
    action, kind, data = words[0], words[1], bytes.fromhex(words[2])
    try:
        if action == "unprotect":
            out = inbound.unprotect(data) if kind == "rtp" else inbound.unprotect_rtcp(data)
        else:
            out = outbound.protect(data) if kind == "rtp" else outbound.protect_rtcp(data)
        print("ok", out.hex())
    except Error as error:
        print("error", str(error).replace(" ", "_"))
    sys.stdout.flush()
