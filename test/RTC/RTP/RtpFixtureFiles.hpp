#ifndef QUORVENAL_TEST_RTP_FIXTURE_FILES_HPP
#define QUORVENAL_TEST_RTP_FIXTURE_FILES_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The bytes of one packet captured into test/data/rtp/ (empty when the file cannot be read).
inline std::vector<uint8_t> ReadRtpFixture(const std::string& name)
{
	const std::string path = std::string(QUORVENAL_TEST_DATA_DIR) + "/rtp/" + name;
	std::vector<uint8_t> bytes;

	if (FILE* file = std::fopen(path.c_str(), "rb"))
	{
		uint8_t chunk[512];
		size_t read;

		while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
		{
			bytes.insert(bytes.end(), chunk, chunk + read);
		}

		std::fclose(file);
	}

	return bytes;
}

#endif
