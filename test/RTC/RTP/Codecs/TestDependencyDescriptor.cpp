/*
 * Tests parsing, rewriting and dumping of the dependency descriptor on its own, without a codec or
 * an RTP packet. Writer produces the input bits, and Parse turns them into a descriptor while it
 * keeps the stream's template structure in a shared pointer owned by the test. A key frame must
 * fill that pointer before delta frames can resolve their templates. UpdateActiveDecodeTargets
 * passes the resulting bytes to a listener, which the tests record and compare with what Writer
 * would have produced or parse a second time.
 */
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "test/RTC/RTP/Codecs/DependencyDescriptorWriter.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using DependencyDescriptor = RTC::RTP::Codecs::DependencyDescriptor;
using Structure            = DependencyDescriptor::TemplateDependencyStructure;
using Writer               = TestCodecs::DependencyDescriptorWriter;

namespace
{
	// Stands in for the owner of the descriptor bytes: it only records what an update hands over.
	class RecordingListener : public DependencyDescriptor::Listener
	{
	public:
		void UpdateDependencyDescriptor(const uint8_t* data, size_t len) override
		{
			++this->calls;
			// Copies the bytes, so the checks do not depend on how long the pointer stays valid.
			this->bytes.assign(data, data + len);
		}

		int calls{ 0 };
		std::vector<uint8_t> bytes;
	};

	// The structure is passed by reference because parsing may create or replace it, and later
	// calls rely on what an earlier one left. The listener matters only to tests that call
	// UpdateActiveDecodeTargets and look at its output.
	std::unique_ptr<DependencyDescriptor> Parse(
	  const std::vector<uint8_t>& bytes,
	  std::shared_ptr<Structure>& structure,
	  DependencyDescriptor::Listener* listener = nullptr)
	{
		return DependencyDescriptor::Parse(bytes.data(), bytes.size(), listener, structure);
	}

	// A key frame here is a descriptor that carries a structure. The template id has to follow the
	// structure's offset: with an offset of 60, id 60 selects the first template and id 0 would
	// select index 4.
	std::vector<uint8_t> KeyFrame(const Writer::Structure& structure, uint8_t templateId = 0)
	{
		return Writer().Mandatory(true, true, templateId, 1).Flags(true, false).WriteStructure(structure).Bytes();
	}
} // namespace

TEST(DependencyDescriptorTest, RejectsLengthsOutsideThreeTo255WithoutReading)
{
	// One byte below the lower limit and one above the upper one.
	const std::vector<uint8_t> tooShort(2, 0x00);
	const std::vector<uint8_t> tooLong(256, 0x00);
	std::shared_ptr<Structure> structure;

	EXPECT_EQ(Parse(tooShort, structure), nullptr);
	EXPECT_EQ(Parse(tooLong, structure), nullptr);
	// Still null: the length check comes before the structure is even created, unlike the failure
	// in the next test.
	EXPECT_EQ(structure, nullptr);
}

TEST(DependencyDescriptorTest, MandatoryFieldsNeedAStructureFirst)
{
	const auto bytes = Writer().Mandatory(true, false, 1, 0xABCD).Bytes();
	std::shared_ptr<Structure> structure;

	// 1 + 1 + 6 + 16 bits are exactly 3 bytes, the shortest length that is accepted, so the
	// failure below comes from the missing templates.
	ASSERT_EQ(bytes.size(), 3u);
	EXPECT_EQ(Parse(bytes, structure), nullptr);
	// The empty structure stays.
	ASSERT_NE(structure, nullptr);
	EXPECT_TRUE(structure->templateLayers.empty());
}

TEST(DependencyDescriptorTest, KeyFrameCarriesTheStructure)
{
	std::shared_ptr<Structure> structure;
	// The descriptor occupies 69 bits, so the last of its 9 bytes is partly padding.
	const auto descriptor = Parse(KeyFrame(TestCodecs::L1T2Structure()), structure);

	ASSERT_NE(descriptor, nullptr);
	EXPECT_TRUE(descriptor->isKeyFrame);
	EXPECT_TRUE(descriptor->startOfFrame);
	EXPECT_TRUE(descriptor->endOfFrame);
	EXPECT_EQ(descriptor->frameNumber, 1);
	EXPECT_EQ(descriptor->templateId, 0);
	EXPECT_EQ(descriptor->spatialLayer, 0);
	EXPECT_EQ(descriptor->temporalLayer, 0);
	// No mask was written; a new structure switches on all of its decode targets, here two.
	EXPECT_EQ(descriptor->activeDecodeTargetsBitmask, 0b11u);
	EXPECT_EQ(descriptor->decodeTargetProtectedByChain, (std::vector<uint8_t>{ 0, 0 }));

	ASSERT_NE(structure, nullptr);
	EXPECT_EQ(structure->decodeTargetCount, 2);
	// These two fields hold the highest layer id rather than a count: one spatial layer gives 0
	// and two temporal layers give 1.
	EXPECT_EQ(structure->spatialLayers, 0u);
	EXPECT_EQ(structure->temporalLayers, 1u);
	ASSERT_EQ(structure->templateLayers.size(), 2u);

	const auto& second = structure->templateLayers[1];

	EXPECT_EQ(second.temporalLayer, 1);
	EXPECT_EQ(
	  second.decodeTargetIndications,
	  (std::vector<DependencyDescriptor::DecodeTargetIndication>{
	    DependencyDescriptor::DecodeTargetIndication::NOT_PRESENT,
	    DependencyDescriptor::DecodeTargetIndication::DISCARDABLE }));
	EXPECT_EQ(second.frameDiffs, (std::vector<uint8_t>{ 1 }));
	EXPECT_EQ(second.frameDiffChains, (std::vector<uint8_t>{ 1 }));
	// The first template's 0 and the second's 1 show that chain diffs are kept per template and,
	// unlike frame diffs, are stored without an offset of one.
	EXPECT_EQ(structure->templateLayers[0].frameDiffChains, (std::vector<uint8_t>{ 0 }));
}

// One offset and one id from the packet, with the template index they should lead to. The last two
// fields are not looked at when parses is false.
struct DeltaFrameCase
{
	uint8_t templateIdOffset;
	uint8_t frameDependencyTemplateId;
	bool parses;
	uint8_t templateId;
	uint8_t temporalLayer;
};

TEST(DependencyDescriptorTest, DeltaFramesResolveTheirTemplateThroughTheOffset)
{
	// The index is (id - offset + 64) % 64 and must be below the number of templates, which is two
	// here.
	const DeltaFrameCase cases[] = {
		{ 0, 0, true, 0, 0 },
		{ 0, 1, true, 1, 1 },
		{ 0, 2, false, 0, 0 },
		// (61 - 60 + 64) % 64 = 1.
		{ 60, 61, true, 1, 1 },
		// Wraps: (1 - 63 + 64) % 64 = 2, beyond the two templates.
		{ 63, 1, false, 0, 0 },
		{ 63, 0, true, 1, 1 },
	};

	for (const auto& c : cases)
	{
		std::shared_ptr<Structure> structure;

		// The key frame uses the offset itself as its id, so it resolves to index 0 for every
		// offset.
		ASSERT_NE(Parse(KeyFrame(TestCodecs::L1T2Structure(c.templateIdOffset), c.templateIdOffset), structure), nullptr);

		const auto delta = Parse(Writer().Mandatory(false, true, c.frameDependencyTemplateId, 2).Bytes(), structure);

		// Stops the test on a mismatch, so the block below can rely on the pointer agreeing with
		// the case.
		ASSERT_EQ(delta != nullptr, c.parses) << "id:" << int{ c.frameDependencyTemplateId };

		if (delta)
		{
			EXPECT_FALSE(delta->isKeyFrame);
			EXPECT_EQ(delta->templateId, c.templateId);
			EXPECT_EQ(delta->temporalLayer, c.temporalLayer);
			// The mask is optional: it stays unset when the packet brings neither a mask nor a
			// structure.
			EXPECT_FALSE(delta->activeDecodeTargetsBitmask.has_value());
		}
	}
}

TEST(DependencyDescriptorTest, ReadsTheActiveDecodeTargetsBitmask)
{
	std::shared_ptr<Structure> structure;

	ASSERT_NE(Parse(KeyFrame(TestCodecs::L2T3Structure()), structure), nullptr);

	// The mask takes as many bits as there are decode targets, so the reader needs the structure
	// from the key frame to know it is 6 bits long.
	const auto delta = Parse(Writer().Mandatory(true, false, 4, 7).Flags(false, true).Put(6, 0b011011).Bytes(), structure);

	ASSERT_NE(delta, nullptr);
	EXPECT_EQ(delta->spatialLayer, 1);
	EXPECT_EQ(delta->temporalLayer, 1);
	EXPECT_EQ(delta->activeDecodeTargetsBitmask, 0b011011u);

	// Four bytes leave only 3 bits for the 6-bit mask.
	const auto bytes = Writer().Mandatory(true, false, 4, 7).Flags(false, true).Bytes();

	// 32 bits minus 24 mandatory and 5 flag bits leave 3, so the read fails instead of returning a
	// short mask.
	EXPECT_EQ(Parse(bytes, structure), nullptr);
}

TEST(DependencyDescriptorTest, NewStructureReplacesTheOldOne)
{
	std::shared_ptr<Structure> structure;

	ASSERT_NE(Parse(KeyFrame(TestCodecs::L2T3Structure()), structure), nullptr);
	EXPECT_EQ(structure->templateLayers.size(), 6u);

	ASSERT_NE(Parse(KeyFrame(TestCodecs::L1T2Structure()), structure), nullptr);
	EXPECT_EQ(structure->templateLayers.size(), 2u);
	EXPECT_EQ(structure->spatialLayers, 0u);
	// Template 5 existed in the old structure but not among the two of the new one, so nothing of
	// the old list may survive.
	EXPECT_EQ(Parse(Writer().Mandatory(false, false, 5, 3).Bytes(), structure), nullptr);
}

TEST(DependencyDescriptorTest, TruncatedStructuresFail)
{
	// The full descriptor has 24 + 5 + 123 = 152 bits, exactly 19 bytes with no padding, so even
	// dropping the last byte cuts into real fields.
	const auto full = KeyFrame(TestCodecs::L2T3Structure());

	// Every prefix longer than the mandatory fields but shorter than the whole fails.
	for (size_t len = 4; len < full.size(); ++len)
	{
		const std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
		// A fresh pointer for each length, so no earlier result can help a prefix to parse.
		std::shared_ptr<Structure> structure;

		EXPECT_EQ(Parse(prefix, structure), nullptr) << "len:" << len;
	}
}

// The highest layers a consumer wants and the mask that should come out of it.
struct MaskCase
{
	uint32_t maxSpatialLayer;
	uint32_t maxTemporalLayer;
	uint32_t mask;
};

TEST(DependencyDescriptorTest, UpdateActiveDecodeTargetsRewritesTheDescriptor)
{
	// With three temporal layers, target S,T is bit S * 3 + T. A limit of 1, 1 keeps S0T0, S0T1,
	// S1T0 and S1T1, which are bits 0, 1, 3 and 4, hence 011011.
	const MaskCase cases[] = {
		{ 0, 0, 0b000001 }, { 0, 1, 0b000011 }, { 0, 2, 0b000111 },
		{ 1, 1, 0b011011 }, { 1, 2, 0b111111 },
	};

	for (const auto& c : cases)
	{
		std::shared_ptr<Structure> structure;
		RecordingListener listener;

		ASSERT_NE(Parse(KeyFrame(TestCodecs::L2T3Structure()), structure), nullptr);

		// Only the mandatory 3 bytes are received, so the update has to add the flags and the
		// mask, and the result grows to 5 bytes.
		auto delta = Parse(Writer().Mandatory(true, true, 3, 0x1234).Bytes(), structure, &listener);

		ASSERT_NE(delta, nullptr);
		EXPECT_TRUE(delta->UpdateActiveDecodeTargets(c.maxSpatialLayer, c.maxTemporalLayer));
		EXPECT_EQ(delta->activeDecodeTargetsBitmask, c.mask);
		// Exactly one notification per update; a second one would rewrite the packet twice.
		ASSERT_EQ(listener.calls, 1);

		// 24 mandatory bits, 5 flag bits and 6 mask bits.
		const auto expected = Writer().Mandatory(true, true, 3, 0x1234).Flags(false, true).Put(6, c.mask).Bytes();

		EXPECT_EQ(listener.bytes, expected);

		// Reading the output back shows that the added flags and mask agree with the parser, not
		// just with the writer.
		const auto reparsed = Parse(listener.bytes, structure);

		ASSERT_NE(reparsed, nullptr);
		EXPECT_EQ(reparsed->activeDecodeTargetsBitmask, c.mask);
		EXPECT_EQ(reparsed->spatialLayer, 1);
	}
}

TEST(DependencyDescriptorTest, KeyFrameUpdateHandsBackTheReceivedBytes)
{
	std::shared_ptr<Structure> structure;
	RecordingListener first;
	RecordingListener second;
	// Kept in a local, so the received bytes outlive the descriptor and can be compared with what
	// comes back.
	const auto bytes = KeyFrame(TestCodecs::L2T3Structure());
	auto descriptor  = Parse(bytes, structure, &first);

	ASSERT_NE(descriptor, nullptr);

	// Replaces the listener given to Parse, so only the second one may be called.
	descriptor->SetListener(&second);
	EXPECT_TRUE(descriptor->UpdateActiveDecodeTargets(0, 0));
	EXPECT_EQ(first.calls, 0);
	EXPECT_EQ(second.calls, 1);
	EXPECT_EQ(second.bytes, bytes);
	// The update reports success, but a descriptor with a structure keeps its full mask although
	// only S0T0 was asked for.
	EXPECT_EQ(descriptor->activeDecodeTargetsBitmask, 0b111111u);
}

// The layers asked for come from the consumer, the structure from the network: a mismatch is
// clamped to the structure's layers, never an abort.
TEST(DependencyDescriptorTest, UpdateBeyondTheAvailableLayersIsClamped)
{
	// Each limit is clamped on its own. For 1, 0 the spatial limit drops to 0 and the temporal one
	// stays, which leaves bit 0; for 3, 7 they become 0 and 1, which gives both bits.
	const MaskCase cases[] = {
		// L1T2: spatial 0, temporal up to 1.
		{ 1, 0, 0b01 },
		{ 0, 2, 0b11 },
		{ 3, 7, 0b11 },
	};

	for (const auto& c : cases)
	{
		std::shared_ptr<Structure> structure;
		RecordingListener listener;

		ASSERT_NE(Parse(KeyFrame(TestCodecs::L1T2Structure()), structure), nullptr);

		auto delta = Parse(Writer().Mandatory(true, true, 1, 2).Bytes(), structure, &listener);

		ASSERT_NE(delta, nullptr);
		EXPECT_TRUE(delta->UpdateActiveDecodeTargets(c.maxSpatialLayer, c.maxTemporalLayer));
		EXPECT_EQ(delta->activeDecodeTargetsBitmask, c.mask) << c.maxSpatialLayer << ":" << c.maxTemporalLayer;
		EXPECT_EQ(listener.calls, 1);
	}
}

// The bitmask holds no bit beyond the structure's decode targets: what the descriptor keeps is
// what it writes.
TEST(DependencyDescriptorTest, ActiveDecodeTargetsStayWithinTheDecodeTargetCount)
{
	// One decode target, templates S0T0, S0T1, S0T2.
	const Writer::Structure oneTarget{ 0, 1, { { 1, { 2 }, {}, {} }, { 1, { 2 }, {}, {} }, { 3, { 2 }, {}, {} } }, 0, {} };
	std::shared_ptr<Structure> structure;
	RecordingListener listener;

	ASSERT_NE(Parse(KeyFrame(oneTarget), structure), nullptr);

	auto delta = Parse(Writer().Mandatory(true, true, 2, 7).Bytes(), structure, &listener);

	ASSERT_NE(delta, nullptr);
	// Three temporal layers would give the mask 111, but the structure has a single target, so
	// only bit 0 remains.
	EXPECT_TRUE(delta->UpdateActiveDecodeTargets(0, 2));
	EXPECT_EQ(delta->activeDecodeTargetsBitmask, 0b1u);

	const auto reparsed = Parse(listener.bytes, structure);

	// An oversized mask would be written in one bit and read back differently from the value the
	// descriptor holds.
	ASSERT_NE(reparsed, nullptr);
	EXPECT_EQ(reparsed->activeDecodeTargetsBitmask, delta->activeDecodeTargetsBitmask);
}

// A structure is read aside: one that is cut short or invalid leaves the stream's structure as
// the last valid key frame announced it.
TEST(DependencyDescriptorTest, FailedStructureLeavesTheStreamsStructure)
{
	const auto next = KeyFrame(TestCodecs::L1T2Structure());
	Writer::Structure tooManyTemplates{ 0, 1, {}, 0, {} };

	// 64 templates that stay on the same layer plus the closing one make 65, one more than is
	// allowed.
	for (int i = 0; i < 64; ++i)
	{
		tooManyTemplates.templates.push_back({ 0, { 2 }, {}, {} });
	}

	tooManyTemplates.templates.push_back({ 3, { 2 }, {}, {} });

	std::vector<std::vector<uint8_t>> failing;

	// L1T2 takes 9 bytes, so these are the prefixes of 4 to 8 bytes; 3 bytes would hold only the
	// mandatory fields.
	for (size_t len = 4; len < next.size(); ++len)
	{
		failing.emplace_back(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(len));
	}

	failing.push_back(KeyFrame(tooManyTemplates));

	for (const auto& bytes : failing)
	{
		SCOPED_TRACE("len:" + std::to_string(bytes.size()));

		// Rebuilt for each input, so that one failure cannot hide the effect of another.
		std::shared_ptr<Structure> structure;

		ASSERT_NE(Parse(KeyFrame(TestCodecs::L2T3Structure()), structure), nullptr);

		// The address is compared as well as the content, because the failed parse must keep the
		// same object and not swap in an equal one.
		const auto* before = structure.get();

		EXPECT_EQ(Parse(bytes, structure), nullptr);
		EXPECT_EQ(structure.get(), before);
		EXPECT_EQ(structure->templateLayers.size(), 6u);
		EXPECT_EQ(structure->decodeTargetCount, 6u);
		EXPECT_EQ(structure->spatialLayers, 1u);
		EXPECT_EQ(structure->temporalLayers, 2u);

		// Template 5 is S1T2 of the structure that stands.
		auto delta = Parse(Writer().Mandatory(true, true, 5, 9).Bytes(), structure);

		ASSERT_NE(delta, nullptr);
		EXPECT_EQ(delta->spatialLayer, 1u);
		EXPECT_EQ(delta->temporalLayer, 2u);
		// No listener was given to this descriptor; the update still succeeds.
		EXPECT_TRUE(delta->UpdateActiveDecodeTargets(1, 2));
	}
}

TEST(DependencyDescriptorTest, StructureLimitsAndLayerCounts)
{
	// One list of layer steps, with the highest ids expected when the structure is valid. Each
	// entry says how to reach the next template: 0 stays on the layer, 1 goes up one temporal
	// layer, 2 goes to the next spatial layer at temporal 0, and 3 ends the list.
	struct Case
	{
		const char* name;
		// next_layer_idc after each template.
		std::vector<uint8_t> nextLayerIdcs;
		bool valid;
		uint32_t spatialLayers;
		uint32_t temporalLayers;
	};

	// Parentheses, not braces: 63 zeros, and the closing 3 makes 64 templates.
	std::vector<uint8_t> templates64(63, 0);
	std::vector<uint8_t> templates65(64, 0);

	templates64.push_back(3);
	templates65.push_back(3);

	// The valid rows reach the largest accepted values, temporal id 7, spatial id 3 and 64
	// templates, and each invalid row goes one further. In the first row the last template is
	// S1T0, yet the temporal result is 1 because of S0T1.
	const Case cases[] = {
		// The counts come from the largest ids, not from the last template.
		{ "S0T0, S0T1, S1T0", { 1, 2, 3 }, true, 1, 1 },
		{ "S0T0, S0T1, S0T2, S1T0, S2T0", { 1, 1, 2, 2, 3 }, true, 2, 2 },
		{ "S0T0 .. S0T7", { 1, 1, 1, 1, 1, 1, 1, 3 }, true, 0, 7 },
		{ "S0T0 .. S3T0", { 2, 2, 2, 3 }, true, 3, 0 },
		{ "temporal id 8", { 1, 1, 1, 1, 1, 1, 1, 1, 3 }, false, 0, 0 },
		{ "spatial id 4", { 2, 2, 2, 2, 3 }, false, 0, 0 },
		{ "64 templates", templates64, true, 0, 0 },
		{ "65 templates", templates65, false, 0, 0 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Writer::Structure written{ 0, 1, {}, 0, {} };

		for (const auto idc : c.nextLayerIdcs)
		{
			// One decode target means one indication per template; a different number would shift
			// all the bits after it.
			written.templates.push_back({ idc, { 2 }, {}, {} });
		}

		std::shared_ptr<Structure> structure;
		auto descriptor = Parse(KeyFrame(written), structure);

		ASSERT_EQ(descriptor != nullptr, c.valid);

		if (!c.valid)
		{
			// With no earlier structure to keep, a failed parse leaves an empty one behind, so the
			// pointer is valid here.
			EXPECT_TRUE(structure->templateLayers.empty());

			continue;
		}

		EXPECT_EQ(structure->templateLayers.size(), c.nextLayerIdcs.size());
		EXPECT_EQ(structure->spatialLayers, c.spatialLayers);
		EXPECT_EQ(structure->temporalLayers, c.temporalLayers);

		// Every template's layers are within the counts, so that no update needs clamping.
		for (const auto& frameTemplate : structure->templateLayers)
		{
			EXPECT_LE(frameTemplate.spatialLayer, c.spatialLayers);
			EXPECT_LE(frameTemplate.temporalLayer, c.temporalLayers);
		}
	}
}

TEST(DependencyDescriptorTest, DumpsWithoutCrashing)
{
	std::shared_ptr<Structure> structure;
	const auto descriptor = Parse(KeyFrame(TestCodecs::L1T2Structure()), structure);

	ASSERT_NE(descriptor, nullptr);

	// Dump prints to standard output, which has to be captured before the call and released
	// afterwards.
	testing::internal::CaptureStdout();
	descriptor->Dump(1);
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_NE(out.find("  <DependencyDescriptor>\n"), std::string::npos);
	// One letter per decode target: the first template's 3, 3 prints as RR and the second's 0, 1
	// as -D.
	EXPECT_NE(out.find("decodeTargetIndications: RR\n"), std::string::npos);
	EXPECT_NE(out.find("decodeTargetIndications: -D\n"), std::string::npos);
	EXPECT_NE(out.find("frameDiffs: 1\n"), std::string::npos);
	EXPECT_NE(out.find("activeDecodeTargetsBitmask: 00000000000000000000000000000011\n"), std::string::npos);
	EXPECT_NE(out.find("  </DependencyDescriptor>\n"), std::string::npos);
}

TEST(DependencyDescriptorTest, ThirtyTwoDecodeTargetsUseTheWholeMask)
{
	// 32 is the most that five bits can announce, as 31 is written.
	const Writer::Structure wide{ 0, 32, { { 3, std::vector<uint8_t>(32, 3), {}, {} } }, 0, {} };
	std::shared_ptr<Structure> structure;
	const auto key = Parse(KeyFrame(wide), structure);

	ASSERT_NE(key, nullptr);
	EXPECT_EQ(structure->decodeTargetCount, 32);
	// At this size, building the mask with 1u << 32 would be undefined behaviour, so the full
	// width is worth its own test.
	EXPECT_EQ(key->activeDecodeTargetsBitmask, 0xFFFFFFFFu);

	RecordingListener listener;
	// Sets the highest and the lowest bit, so losing either end of a 32-bit read shows up.
	auto delta = Parse(Writer().Mandatory(false, true, 0, 9).Flags(false, true).Put(32, 0x80000001).Bytes(), structure, &listener);

	ASSERT_NE(delta, nullptr);
	EXPECT_EQ(delta->activeDecodeTargetsBitmask, 0x80000001u);

	// The only layer is S0T0, so the update leaves bit 0 and clears bit 31.
	EXPECT_TRUE(delta->UpdateActiveDecodeTargets(0, 0));
	EXPECT_EQ(delta->activeDecodeTargetsBitmask, 1u);
	EXPECT_EQ(listener.bytes, Writer().Mandatory(false, true, 0, 9).Flags(false, true).Put(32, 1).Bytes());
}

TEST(DependencyDescriptorTest, CustomFieldFlagsAreSkipped)
{
	std::shared_ptr<Structure> structure;

	ASSERT_NE(Parse(KeyFrame(TestCodecs::L1T2Structure()), structure), nullptr);

	// Custom DTIs, frame diffs and chains flagged but not honoured: no custom field is read.
	const auto bytes = Writer().Mandatory(true, false, 1, 3).Put(2, 0).Put(3, 0b111).Bytes();
	// The flags end at bit 29 of 32, so a parser that tried to read custom fields would have just
	// 3 bits left.
	const auto delta = Parse(bytes, structure);

	ASSERT_NE(delta, nullptr);
	EXPECT_EQ(delta->temporalLayer, 1);
	EXPECT_FALSE(delta->activeDecodeTargetsBitmask.has_value());
}
