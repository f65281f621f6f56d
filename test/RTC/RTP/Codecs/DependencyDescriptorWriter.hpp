/*
 * Assembles dependency descriptor bytes for the codec tests. Mandatory, Flags and WriteStructure
 * append their fields through Put to one shared bit stream and return the writer, so the order of
 * the chained calls is the order of the fields. Bytes then copies the result out. The writer
 * itself checks no value, so tests can also build invalid descriptors. Two ready-made structures
 * at the end serve as common input.
 */
#ifndef QUORVENAL_TEST_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_WRITER_HPP
#define QUORVENAL_TEST_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_WRITER_HPP

#include "core/Utils/BitStream.hpp"
#include <cstdint>
#include <vector>

namespace TestCodecs
{
	// Builds dependency descriptor extension values bit by bit.
	class DependencyDescriptorWriter
	{
	public:
		struct Template
		{
			// next_layer_idc written after this template (3 ends the list).
			uint8_t nextLayerIdc;
			std::vector<uint8_t> dtis;
			// Each diff is written minus one in four bits, so 1 to 16 fit and 0 would wrap.
			std::vector<uint8_t> frameDiffs;
			std::vector<uint8_t> frameDiffChains;
		};

		struct Structure
		{
			uint8_t templateIdOffset;
			// Written minus one in five bits, so 1 to 32 fit.
			uint8_t decodeTargetCount;
			std::vector<Template> templates;
			uint8_t chainCount;
			std::vector<uint8_t> decodeTargetProtectedByChain;
		};

	public:
		DependencyDescriptorWriter()
		{
			this->stream.Reset();
		}

		DependencyDescriptorWriter& Mandatory(bool start, bool end, uint8_t templateId, uint16_t frameNumber)
		{
			Put(1, start);
			Put(1, end);
			Put(6, templateId);
			Put(16, frameNumber);

			return *this;
		}

		DependencyDescriptorWriter& Flags(bool structurePresent, bool activeDecodeTargetsPresent)
		{
			Put(1, structurePresent);
			Put(1, activeDecodeTargetsPresent);
			Put(3, 0);

			return *this;
		}

		DependencyDescriptorWriter& WriteStructure(const Structure& structure)
		{
			Put(6, structure.templateIdOffset);
			Put(5, structure.decodeTargetCount - 1u);

			// One property is written for all templates before the next property starts, so these
			// loops cannot be merged.
			for (const auto& t : structure.templates)
			{
				Put(2, t.nextLayerIdc);
			}
			for (const auto& t : structure.templates)
			{
				for (auto dti : t.dtis)
				{
					Put(2, dti);
				}
			}
			for (const auto& t : structure.templates)
			{
				for (auto diff : t.frameDiffs)
				{
					Put(1, 1);
					Put(4, diff - 1u);
				}
				// A zero bit ends the list; a template without diffs is this bit alone.
				Put(1, 0);
			}

			NonSymmetric(structure.decodeTargetCount + 1u, structure.chainCount);

			if (structure.chainCount > 0)
			{
				for (auto chain : structure.decodeTargetProtectedByChain)
				{
					// With a single chain, ns(1) of 0 takes no bits at all.
					NonSymmetric(structure.chainCount, chain);
				}
				for (const auto& t : structure.templates)
				{
					for (auto chainDiff : t.frameDiffChains)
					{
						Put(4, chainDiff);
					}
				}
			}

			return *this;
		}

		DependencyDescriptorWriter& Put(uint32_t count, uint32_t bits)
		{
			this->stream.PutBits(count, bits);

			return *this;
		}

		// ns(n) as the AV1 bitstream writes it.
		DependencyDescriptorWriter& NonSymmetric(uint32_t n, uint32_t value)
		{
			uint32_t w = 0;

			for (uint32_t x = n; x != 0; x >>= 1)
			{
				++w;
			}

			// The first m values get the short form of w - 1 bits. For n = 3, w is 2 and m is 1:
			// value 0 becomes 0, value 1 becomes 10 and value 2 becomes 11.
			const uint32_t m = (1u << w) - n;

			if (value < m)
			{
				Put(w - 1, value);
			}
			else
			{
				Put(w - 1, m + ((value - m) >> 1));
				Put(1, (value - m) & 1u);
			}

			return *this;
		}

		std::vector<uint8_t> Bytes() const
		{
			// Rounds up to whole bytes, so 35 bits give 5.
			const uint32_t len = (this->stream.GetOffset() + 7) / 8;

			return { this->stream.GetData(), this->stream.GetData() + len };
		}

	private:
		Utils::BitStream stream;
	};

	// L1T2: templates S0T0 and S0T1, two decode targets, one chain.
	inline DependencyDescriptorWriter::Structure L1T2Structure(uint8_t templateIdOffset = 0)
	{
		return { templateIdOffset,
			       2,
			       { { 1, { 3, 3 }, {}, { 0 } }, { 3, { 0, 1 }, { 1 }, { 1 } } },
			       1,
			       { 0, 0 } };
	}

	// L2T3: templates S0T0..S0T2 and S1T0..S1T2, six decode targets, no chains.
	inline DependencyDescriptorWriter::Structure L2T3Structure()
	{
		const std::vector<uint8_t> dtis(6, 2);

		return { 0,
			       6,
			       { { 1, dtis, {}, {} },
			         { 1, dtis, { 1 }, {} },
			         { 2, dtis, { 1, 2 }, {} },
			         { 1, dtis, { 16 }, {} },
			         { 1, dtis, {}, {} },
			         { 3, dtis, {}, {} } },
			       0,
			       {} };
	}
} // namespace TestCodecs

#endif
