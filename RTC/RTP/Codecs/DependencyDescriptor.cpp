// Reads the descriptor bit by bit and can rewrite it for a limited set of layers. Parse runs the
// readers in wire order on one bit stream: mandatory fields, extended fields with an optional
// template structure, then the lookup that turns the frame's template id into its layers. A frame
// without a structure of its own relies on the one an earlier key frame left in the caller's
// pointer. The readers return false when the bits run out, and Parse then gives null.
// UpdateActiveDecodeTargets writes into the same bit stream, so it can only follow a finished
// parse.
#define QV_CLASS "RTC::Codecs::DependencyDescriptor"

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <string>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			/* Static. */

			static constexpr size_t MinLength{ 3 };
			static constexpr uint32_t MaxTemplateId{ 63 };
			// The 6-bit template id addresses at most 64 templates.
			static constexpr size_t MaxTemplates{ MaxTemplateId + 1 };
			// AV1 spatial_id is 2 bits and temporal_id 3 bits.
			static constexpr uint32_t MaxSpatialId{ 3 };
			static constexpr uint32_t MaxTemporalId{ 7 };
			// Indexed by the numeric value of DecodeTargetIndication, so the order must match the
			// enum.
			static constexpr char DecodeTargetIndicationLetters[] = { '-', 'D', 'S', 'R' };

			/* Class methods. */

			// clang-format off
			/*
			 *  0                   1                   2
			 *  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3
			 * +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			 * |S|E| template id |         frame number          |
			 * +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			 * |T|A|d|f|c| structure (T), active decode targets (A) ...
			 * +-+-+-+-+-+
			 *
			 * The custom DTIs (d), frame diffs (f) and chains (c) flags are skipped.
			 */
			// clang-format on
			std::unique_ptr<DependencyDescriptor> DependencyDescriptor::Parse(
			  const uint8_t* data,
			  size_t len,
			  Listener* listener,
			  std::shared_ptr<TemplateDependencyStructure>& structure)
			{
				// The lower bound is the 24 mandatory bits, the upper one the bit stream's own
				// limit. Both are checked before the caller's pointer is touched.
				if (len < MinLength || len > Utils::BitStream::MaxLength)
				{
					return nullptr;
				}

				// An empty structure has no templates, so until a key frame fills the pointer the
				// template lookup fails and Parse gives null. It also spares the readers a null
				// check.
				if (!structure)
				{
					structure = std::make_shared<TemplateDependencyStructure>();
				}

				// The constructor is private, so std::make_unique cannot call it. The descriptor
				// shares ownership of the structure and can still use it after a later key frame
				// has swapped the caller's pointer.
				std::unique_ptr<DependencyDescriptor> descriptor(
				  new DependencyDescriptor(data, len, listener, structure));

				if (!descriptor->ReadMandatoryDescriptorFields())
				{
					return nullptr;
				}

				// Three bytes are a complete descriptor without extended fields;
				// activeDecodeTargetsBitmask then stays unset.
				if (len > MinLength && !descriptor->ReadExtendedDescriptorFields())
				{
					return nullptr;
				}

				// Must come last, because a structure carried by this descriptor is the one its
				// template id refers to.
				if (!descriptor->ReadFrameDependencyDefinition())
				{
					return nullptr;
				}

				// A new structure was read aside and replaces the stream's only now that the
				// whole descriptor is valid.
				if (descriptor->isKeyFrame)
				{
					structure = descriptor->structure;
				}

				return descriptor;
			}

			/* Instance methods. */

			DependencyDescriptor::DependencyDescriptor(
			  const uint8_t* data,
			  size_t len,
			  Listener* descriptorListener,
			  std::shared_ptr<TemplateDependencyStructure> templateDependencyStructure)
			  : structure(std::move(templateDependencyStructure)), listener(descriptorListener),
			    bitStream(data, len)
			{
			}

			bool DependencyDescriptor::ReadMandatoryDescriptorFields()
			{
				if (this->bitStream.GetLeftBits() < 24)
				{
					return false;
				}

				// Each read advances the stream, so the order is the wire order: 1 + 1 + 6 + 16 =
				// 24 bits.
				this->startOfFrame              = this->bitStream.ReadBit();
				this->endOfFrame                = this->bitStream.ReadBit();
				this->frameDependencyTemplateId = static_cast<uint8_t>(this->bitStream.ReadBits(6));
				this->frameNumber               = static_cast<uint16_t>(this->bitStream.ReadBits(16));

				return true;
			}

			// Reads the flags, then only the parts that they announce. The structure goes first
			// because its decode target count is the width of the bitmask that may follow.
			bool DependencyDescriptor::ReadExtendedDescriptorFields()
			{
				if (this->bitStream.GetLeftBits() < 5)
				{
					return false;
				}

				const bool templateDependencyStructurePresent = this->bitStream.ReadBit();
				const bool activeDecodeTargetsPresent         = this->bitStream.ReadBit();

				// Custom DTIs, custom frame diffs and custom chains are not honoured.
				this->bitStream.SkipBits(3);

				if (templateDependencyStructurePresent)
				{
					if (!ReadTemplateDependencyStructure())
					{
						return false;
					}

					const uint8_t count = this->structure->decodeTargetCount;

					// A new structure starts with all its targets active: 5 targets give (1 << 5)
					// - 1 = 0x1F. A count of 32 is handled apart because shifting a 32-bit value
					// by 32 is undefined.
					this->activeDecodeTargetsBitmask =
					  count >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((1u << count) - 1u);
				}

				// An explicit bitmask overrides the default set above. When the descriptor brings
				// no structure, the stream's earlier one gives the width.
				if (activeDecodeTargetsPresent)
				{
					const uint8_t count = this->structure->decodeTargetCount;

					if (this->bitStream.GetLeftBits() < count)
					{
						return false;
					}

					this->activeDecodeTargetsBitmask = this->bitStream.ReadBits(count);
				}

				return true;
			}

			// Fills a fresh structure section by section. Each section starts where the previous
			// one ended, so the calls must keep this order, and the && chain stops at the first
			// failure.
			bool DependencyDescriptor::ReadTemplateDependencyStructure()
			{
				// The two fields below take 6 + 5 = 11 bits.
				if (this->bitStream.GetLeftBits() <= 10)
				{
					return false;
				}

				// Into a structure of this descriptor's own: one cut short or invalid never
				// reaches the stream's.
				this->structure = std::make_shared<TemplateDependencyStructure>();

				this->structure->templateIdOffset  = static_cast<uint8_t>(this->bitStream.ReadBits(6));
				// Sent minus one: the values 0 to 31 mean 1 to 32 decode targets.
				this->structure->decodeTargetCount = static_cast<uint8_t>(this->bitStream.ReadBits(5) + 1);
				this->isKeyFrame = true;

				return ReadTemplateLayers() && ReadTemplateDtis() && ReadTemplateFdiffs() &&
				       ReadTemplateChains();
			}

			// Layer ids are not sent but derived from a 2-bit step after each template: 0 keeps
			// both ids, 1 moves to the next temporal layer, 2 to temporal layer 0 of the next
			// spatial layer, and 3 ends the list. Steps 1, 2, 3 give S0T0, S0T1, S1T0. The first
			// template is added before any step is read, so a valid list is never empty.
			bool DependencyDescriptor::ReadTemplateLayers()
			{
				auto& templates      = this->structure->templateLayers;
				uint32_t spatialId   = 0;
				uint32_t temporalId  = 0;
				uint32_t nextLayerIdc = 0;
				uint32_t maxSpatialId  = 0;
				uint32_t maxTemporalId = 0;

				do
				{
					// Only step 3 ends the list, so its size has to be bounded here: a 64th
					// template fits, a 65th fails.
					if (templates.size() == MaxTemplates)
					{
						QV_WARN_TAG(rtp, "more than %zu templates, structure discarded", MaxTemplates);

						return false;
					}

					// Checked before the ids are narrowed to uint8_t. The limits also keep the bit
					// positions used by UpdateActiveDecodeTargets at 3 * 8 + 7 = 31 or below.
					if (spatialId > MaxSpatialId || temporalId > MaxTemporalId)
					{
						QV_WARN_TAG(
						  rtp,
						  "template layer ids out of range, structure discarded [spatial:%u, temporal:%u]",
						  spatialId,
						  temporalId);

						return false;
					}

					maxSpatialId  = std::max(maxSpatialId, spatialId);
					maxTemporalId = std::max(maxTemporalId, temporalId);

					FrameDependencyTemplate frameTemplate;

					frameTemplate.spatialLayer  = static_cast<uint8_t>(spatialId);
					frameTemplate.temporalLayer = static_cast<uint8_t>(temporalId);
					templates.push_back(std::move(frameTemplate));

					if (this->bitStream.GetLeftBits() < 2)
					{
						return false;
					}

					nextLayerIdc = this->bitStream.ReadBits(2);

					if (nextLayerIdc == 1)
					{
						++temporalId;
					}
					else if (nextLayerIdc == 2)
					{
						++spatialId;
						temporalId = 0;
					}
				} while (nextLayerIdc != 3);

				// The largest ids, not those of the last template (S0T0, S0T1, S1T0 has temporal
				// layers up to 1).
				this->structure->spatialLayers  = maxSpatialId;
				this->structure->temporalLayers = maxTemporalId;

				return true;
			}

			// Gives each template one indication per decode target; 3 templates and 4 targets take
			// 3 * 4 * 2 = 24 bits. Two bits cover exactly the four enum values, so the cast cannot
			// produce an unnamed one.
			bool DependencyDescriptor::ReadTemplateDtis()
			{
				const uint8_t count = this->structure->decodeTargetCount;

				for (auto& frameTemplate : this->structure->templateLayers)
				{
					frameTemplate.decodeTargetIndications.reserve(count);

					for (uint8_t i = 0; i < count; ++i)
					{
						if (this->bitStream.GetLeftBits() < 2)
						{
							return false;
						}

						frameTemplate.decodeTargetIndications.push_back(
						  static_cast<DecodeTargetIndication>(this->bitStream.ReadBits(2)));
					}
				}

				return true;
			}

			// Reads a list of unknown length for each template: flag 1 announces a 4-bit
			// difference, flag 0 ends the list. The bits 1 0001 1 0011 0 give the differences 2
			// and 4, and a lone 0 gives an empty list.
			bool DependencyDescriptor::ReadTemplateFdiffs()
			{
				for (auto& frameTemplate : this->structure->templateLayers)
				{
					if (this->bitStream.GetLeftBits() == 0)
					{
						return false;
					}

					// fdiff_follows_flag, then fdiff_minus_one f(4).
					while (this->bitStream.ReadBit())
					{
						// Four bits for the difference and one for the flag that the loop
						// condition reads next.
						if (this->bitStream.GetLeftBits() < 5)
						{
							return false;
						}

						frameTemplate.frameDiffs.push_back(static_cast<uint8_t>(this->bitStream.ReadBits(4) + 1));
					}
				}

				return true;
			}

			// Reads the number of chains, then the protecting chain of each decode target, then
			// one 4-bit difference per chain for each template.
			bool DependencyDescriptor::ReadTemplateChains()
			{
				const uint8_t count = this->structure->decodeTargetCount;
				// There can be 0 to count chains, which makes count + 1 possible values.
				const auto chainCount = this->bitStream.ReadNonSymmetric(uint32_t{ count } + 1);

				if (!chainCount.has_value())
				{
					return false;
				}

				// Without chains nothing more follows, and the chain lists stay empty.
				if (chainCount.value() == 0)
				{
					return true;
				}

				// Stored in the descriptor and not in the structure, so a descriptor that brings
				// no structure leaves it empty.
				this->decodeTargetProtectedByChain.reserve(count);

				for (uint8_t i = 0; i < count; ++i)
				{
					const auto chainIndex = this->bitStream.ReadNonSymmetric(chainCount.value());

					if (!chainIndex.has_value())
					{
						return false;
					}

					this->decodeTargetProtectedByChain.push_back(static_cast<uint8_t>(chainIndex.value()));
				}

				for (auto& frameTemplate : this->structure->templateLayers)
				{
					frameTemplate.frameDiffChains.reserve(chainCount.value());

					for (uint32_t i = 0; i < chainCount.value(); ++i)
					{
						if (this->bitStream.GetLeftBits() < 4)
						{
							return false;
						}

						frameTemplate.frameDiffChains.push_back(static_cast<uint8_t>(this->bitStream.ReadBits(4)));
					}
				}

				return true;
			}

			bool DependencyDescriptor::ReadFrameDependencyDefinition()
			{
				const uint32_t offset = this->structure->templateIdOffset;

				// Wire ids start at the structure's offset and wrap at 64. Adding 64 before
				// subtracting keeps the unsigned value from wrapping below zero: id 2 with offset
				// 60 gives (2 + 64 - 60) % 64 = 6.
				this->templateId = static_cast<uint8_t>(
				  (uint32_t{ this->frameDependencyTemplateId } + MaxTemplateId + 1 - offset) %
				  (MaxTemplateId + 1));

				// Covers the empty structure too: its size is 0, so no id resolves.
				if (this->templateId >= this->structure->templateLayers.size())
				{
					return false;
				}

				const auto& frameTemplate = this->structure->templateLayers[this->templateId];

				this->spatialLayer  = frameTemplate.spatialLayer;
				this->temporalLayer = frameTemplate.temporalLayer;

				return true;
			}

			// Builds the bitmask of the decode targets within both limits, stores it and writes a
			// descriptor that carries it. The bit positions take the targets as ordered by spatial
			// layer, then by temporal layer.
			bool DependencyDescriptor::UpdateActiveDecodeTargets(
			  uint32_t maxSpatialLayer, uint32_t maxTemporalLayer)
			{
				// A descriptor with a structure activates every decode target already.
				if (this->isKeyFrame)
				{
					if (this->listener)
					{
						this->listener->UpdateDependencyDescriptor(
						  this->bitStream.GetData(), this->bitStream.GetLength());
					}

					return true;
				}

				// Largest ids, not counts, so the loops below include them.
				const uint32_t availableSpatialLayers  = this->structure->spatialLayers;
				const uint32_t availableTemporalLayers = this->structure->temporalLayers;

				// The layers come from the consumer's view of the stream, the structure from the
				// network: never abort on a mismatch, clamp.
				if (maxSpatialLayer > availableSpatialLayers)
				{
					QV_WARN_TAG(
					  rtp,
					  "maxSpatialLayer %u above the available %u, clamped",
					  maxSpatialLayer,
					  availableSpatialLayers);

					maxSpatialLayer = availableSpatialLayers;
				}

				if (maxTemporalLayer > availableTemporalLayers)
				{
					QV_WARN_TAG(
					  rtp,
					  "maxTemporalLayer %u above the available %u, clamped",
					  maxTemporalLayer,
					  availableTemporalLayers);

					maxTemporalLayer = availableTemporalLayers;
				}

				uint32_t mask{ 0 };

				for (uint32_t s = 0; s <= maxSpatialLayer; ++s)
				{
					for (uint32_t t = 0; t <= availableTemporalLayers; ++t)
					{
						if (t <= maxTemporalLayer)
						{
							// With largest ids 1 (spatial) and 2 (temporal) and limits 1 and 1,
							// spatial layer 0 sets bits 0 and 1 and spatial layer 1 sets bits 3
							// and 4, so the mask is 0x1B. Skipped temporal layers still take up a
							// position.
							mask |= 1u << ((s * (availableTemporalLayers + 1) + t) % 32);
						}
					}
				}

				// Only the structure's decode targets exist (and are written below).
				const uint8_t count = this->structure->decodeTargetCount;

				// The layer combinations can outnumber the decode targets, so surplus bits are
				// cleared. With 32 targets there are none, and the shift would be undefined.
				if (count < 32)
				{
					mask &= (1u << count) - 1u;
				}

				this->activeDecodeTargetsBitmask = mask;

				// Same field order as the readers use. The template id goes out as received, not
				// as the resolved index, because whoever parses it subtracts the offset again.
				this->bitStream.Reset();
				this->bitStream.PutBit(this->startOfFrame ? 1 : 0);
				this->bitStream.PutBit(this->endOfFrame ? 1 : 0);
				this->bitStream.PutBits(6, this->frameDependencyTemplateId);
				this->bitStream.PutBits(16, this->frameNumber);
				// No structure, active decode targets present, no custom fields.
				this->bitStream.PutBit(0);
				this->bitStream.PutBit(1);
				this->bitStream.PutBits(3, 0);
				this->bitStream.PutBits(this->structure->decodeTargetCount, mask);

				// Rounds up to whole bytes: 24 + 5 bits and 6 decode targets make 35 bits, and (35
				// + 7) / 8 = 5.
				const size_t length = (this->bitStream.GetOffset() + 7) / 8;

				if (this->listener)
				{
					this->listener->UpdateDependencyDescriptor(this->bitStream.GetData(), length);
				}

				return true;
			}

			// The "%*s" with an empty string prints as many spaces as the width given, which makes
			// the indentation.
			void DependencyDescriptor::Dump(int indentation) const
			{
				QV_DUMP("%*s<DependencyDescriptor>", indentation * 2, "");
				QV_DUMP("%*s  startOfFrame: %s", indentation * 2, "", this->startOfFrame ? "true" : "false");
				QV_DUMP("%*s  endOfFrame: %s", indentation * 2, "", this->endOfFrame ? "true" : "false");
				QV_DUMP(
				  "%*s  frameDependencyTemplateId: %u",
				  indentation * 2,
				  "",
				  unsigned{ this->frameDependencyTemplateId });
				QV_DUMP("%*s  frameNumber: %u", indentation * 2, "", unsigned{ this->frameNumber });
				QV_DUMP("%*s  templateId: %u", indentation * 2, "", unsigned{ this->templateId });
				QV_DUMP("%*s  spatialLayer: %u", indentation * 2, "", unsigned{ this->spatialLayer });
				QV_DUMP("%*s  temporalLayer: %u", indentation * 2, "", unsigned{ this->temporalLayer });

				// Printed only by the descriptor that brought the structure; the others merely
				// share it.
				if (this->isKeyFrame)
				{
					const int structureIndentation = (indentation + 1) * 2;
					const int templateIndentation  = (indentation + 3) * 2;

					QV_DUMP("%*s<TemplateDependencyStructure>", structureIndentation, "");
					QV_DUMP("%*s  spatialLayers: %u", structureIndentation, "", this->structure->spatialLayers);
					QV_DUMP("%*s  temporalLayers: %u", structureIndentation, "", this->structure->temporalLayers);
					QV_DUMP(
					  "%*s  templateIdOffset: %u",
					  structureIndentation,
					  "",
					  unsigned{ this->structure->templateIdOffset });
					QV_DUMP(
					  "%*s  decodeTargetCount: %u",
					  structureIndentation,
					  "",
					  unsigned{ this->structure->decodeTargetCount });
					QV_DUMP("%*s<TemplateLayers>", structureIndentation + 2, "");

					for (const auto& frameTemplate : this->structure->templateLayers)
					{
						std::string indications;
						std::string diffs;
						std::string chains;

						for (auto indication : frameTemplate.decodeTargetIndications)
						{
							// The mask keeps the index within the four letters.
							indications += DecodeTargetIndicationLetters[static_cast<uint8_t>(indication) & 0x03];
						}

						for (auto diff : frameTemplate.frameDiffs)
						{
							if (!diffs.empty())
							{
								diffs += ',';
							}

							diffs += std::to_string(diff);
						}

						for (auto chain : frameTemplate.frameDiffChains)
						{
							if (!chains.empty())
							{
								chains += ',';
							}

							chains += std::to_string(chain);
						}

						QV_DUMP("%*s<FrameDependencyTemplate>", templateIndentation, "");
						QV_DUMP(
						  "%*s  spatialLayerId: %u", templateIndentation, "", unsigned{ frameTemplate.spatialLayer });
						QV_DUMP(
						  "%*s  temporalLayerId: %u",
						  templateIndentation,
						  "",
						  unsigned{ frameTemplate.temporalLayer });
						QV_DUMP("%*s  decodeTargetIndications: %s", templateIndentation, "", indications.c_str());
						QV_DUMP("%*s  frameDiffs: %s", templateIndentation, "", diffs.c_str());
						QV_DUMP("%*s  frameDiffChains: %s", templateIndentation, "", chains.c_str());
						QV_DUMP("%*s</FrameDependencyTemplate>", templateIndentation, "");
					}

					QV_DUMP("%*s</TemplateLayers>", structureIndentation + 2, "");
					QV_DUMP("%*s</TemplateDependencyStructure>", structureIndentation, "");
				}

				if (this->activeDecodeTargetsBitmask.has_value())
				{
					// 32 digits and the terminator, highest bit first, so decode target 0 is the
					// rightmost digit.
					char bits[33];
					const uint32_t mask = this->activeDecodeTargetsBitmask.value();

					for (int i = 0; i < 32; ++i)
					{
						bits[i] = ((mask >> (31 - i)) & 0x01) ? '1' : '0';
					}
					bits[32] = '\0';

					QV_DUMP("%*sactiveDecodeTargetsBitmask: %s", (indentation + 1) * 2, "", bits);
				}

				QV_DUMP("%*s</DependencyDescriptor>", indentation * 2, "");
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC
