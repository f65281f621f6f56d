/*
 * Checks how RTC::Parameters stores codec parameters that arrive as a FlatBuffers vector and how
 * it writes them out again. Small helpers describe entries as ParameterSpec values, MakeBody
 * serializes them, and Parameters::Set loads the result. One test then queries integers by name,
 * another expects the process to die on a missing key, and the last sends mixed entries through
 * Set and FillBuffer twice, comparing first the fields and then the raw bytes.
 */
#include "RTC/Parameters.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace TestBodies;

namespace
{
	using ParameterVector = RTC::Parameters::ParameterVector;

	// The lambda holds specs by reference, so it must not run after the caller's vector is gone.
	// Callers may pass a braced list, whose temporary vector ends with the calling statement.
	Body<ParameterVector> MakeBody(const std::vector<ParameterSpec>& specs)
	{
		return Body<ParameterVector>([&specs](flatbuffers::FlatBufferBuilder& builder)
		                             { return BuildParameters(builder, specs); });
	}

	ParameterSpec Boolean(const std::string& name, bool value)
	{
		ParameterSpec spec{ name, FBS::RtpParameters::Value::Boolean };

		spec.booleanValue = value;

		return spec;
	}

	ParameterSpec Double(const std::string& name, double value)
	{
		ParameterSpec spec{ name, FBS::RtpParameters::Value::Double };

		spec.doubleValue = value;

		return spec;
	}

	// An empty optional and an empty vector are different inputs here: the first describes an
	// array entry without a value, the second one with zero elements.
	ParameterSpec Array(const std::string& name, std::optional<std::vector<int32_t>> value)
	{
		ParameterSpec spec{ name, FBS::RtpParameters::Value::Integer32Array };

		spec.arrayValue = std::move(value);

		return spec;
	}
} // namespace

TEST(ParametersTest, IntegerQueries)
{
	struct Case
	{
		const char* name;
		std::vector<ParameterSpec> entries;
		bool hasInteger;
		bool hasPositiveInteger;
		// Compared only when hasInteger is true; the 0 in the other rows is a filler.
		int32_t value;
	};

	// Only the first entry of a name counts, whatever its kind: with "96" as text followed by the
	// integer 97, both queries are expected to be false rather than finding 97.
	const Case cases[] = {
		{ "integer", { Integer("apt", 96) }, true, true, 96 },
		{ "zero counts as positive", { Integer("apt", 0) }, true, true, 0 },
		{ "negative", { Integer("apt", -1) }, true, false, -1 },
		{ "the first of two entries wins", { Integer("apt", 96), Integer("apt", 97) }, true, true, 96 },
		{ "a string", { Text("apt", "96") }, false, false, 0 },
		{ "a string first, an integer second",
		  { Text("apt", "96"), Integer("apt", 97) },
		  false,
		  false,
		  0 },
		{ "another name", { Integer("useinbandfec", 1) }, false, false, 0 },
		{ "absent", {}, false, false, 0 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto body = MakeBody(c.entries);
		RTC::Parameters parameters;

		parameters.Set(body.Get());

		EXPECT_EQ(parameters.HasInteger("apt"), c.hasInteger);
		EXPECT_EQ(parameters.HasPositiveInteger("apt"), c.hasPositiveInteger);

		// GetInteger aborts on a missing key, which would end the whole test run, so rows such as
		// "absent" must not reach it.
		if (c.hasInteger)
		{
			EXPECT_EQ(parameters.GetInteger("apt"), c.value);
		}
	}
}

TEST(ParametersTest, GetIntegerOfAMissingKeyAborts)
{
	RTC::Parameters parameters;

	// The expected message is a regular expression, hence the escaped parentheses and brackets.
	EXPECT_DEATH(
	  parameters.GetInteger("apt"),
	  "failed assertion `it != this->mapKeyValues.end\\(\\)`: key does not exist \\[key:apt\\]");
}

// Every kind comes back with its value, in the order given; entries without a name or of an
// unknown kind, and string entries without value, are dropped.
TEST(ParametersTest, RoundTripKeepsKindsAndOrder)
{
	ParameterSpec unknownKind{ "unknown", static_cast<FBS::RtpParameters::Value>(6) };
	ParameterSpec noKind{ "none", FBS::RtpParameters::Value::NONE };
	ParameterSpec noName{ std::nullopt, FBS::RtpParameters::Value::Integer32 };
	ParameterSpec noText{ "notext", FBS::RtpParameters::Value::String };

	// Four of the thirteen entries are to be dropped. They sit between valid ones, so nine must
	// remain and close up without changing order: "apt" moves from index 2 to 1.
	const auto body = MakeBody({
	  Boolean("usedtx", true),
	  unknownKind,
	  Integer("apt", -5),
	  noKind,
	  Double("zero", 0.0),
	  noName,
	  Double("ratio", 1.5),
	  noText,
	  Text("profile-level-id", "42e01f"),
	  Array("empty", std::vector<int32_t>{}),
	  Array("absent", std::nullopt),
	  Array("list", std::vector<int32_t>{ 1, -2, 3 }),
	  Boolean("off", false),
	});
	RTC::Parameters parameters;

	parameters.Set(body.Get());

	flatbuffers::FlatBufferBuilder builder;
	// The returned entries are offsets into this builder, so the vector must be created with the
	// same one, and Finish must come before the buffer is read.
	const auto entries = parameters.FillBuffer(builder);

	builder.Finish(builder.CreateVector(entries));

	// Points into the builder's memory, so the builder must stay alive and unchanged until the
	// last use of dump.
	const auto* dump = flatbuffers::GetRoot<ParameterVector>(builder.GetBufferPointer());

	using Value = FBS::RtpParameters::Value;

	const std::vector<std::pair<std::string, Value>> expected{
		{ "usedtx", Value::Boolean },
		{ "apt", Value::Integer32 },
		{ "zero", Value::Double },
		{ "ratio", Value::Double },
		{ "profile-level-id", Value::String },
		{ "empty", Value::Integer32Array },
		{ "absent", Value::Integer32Array },
		{ "list", Value::Integer32Array },
		{ "off", Value::Boolean },
	};

	// Stops the test on a wrong count, since the indexed reads below would otherwise run past the
	// end.
	ASSERT_EQ(dump->size(), expected.size());

	for (size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_EQ(dump->Get(i)->name()->str(), expected[i].first);
		EXPECT_EQ(dump->Get(i)->value_type(), expected[i].second) << expected[i].first;
	}

	EXPECT_EQ(dump->Get(0)->value_as_Boolean()->value(), 1u);
	EXPECT_EQ(dump->Get(1)->value_as_Integer32()->value(), -5);
	// 0.0 is the default: not written, and read back as 0.0.
	EXPECT_FALSE(HasField(dump->Get(2)->value_as_Double(), FBS::RtpParameters::Double::VT_VALUE));
	EXPECT_EQ(dump->Get(2)->value_as_Double()->value(), 0.0);
	EXPECT_EQ(dump->Get(3)->value_as_Double()->value(), 1.5);
	EXPECT_EQ(dump->Get(4)->value_as_String()->value()->str(), "42e01f");
	// An empty array, given or absent, stays an empty array.
	ASSERT_NE(dump->Get(5)->value_as_Integer32Array()->value(), nullptr);
	EXPECT_EQ(dump->Get(5)->value_as_Integer32Array()->value()->size(), 0u);
	ASSERT_NE(dump->Get(6)->value_as_Integer32Array()->value(), nullptr);
	EXPECT_EQ(dump->Get(6)->value_as_Integer32Array()->value()->size(), 0u);

	const auto* list = dump->Get(7)->value_as_Integer32Array()->value();

	ASSERT_EQ(list->size(), 3u);
	EXPECT_EQ(list->Get(0), 1);
	EXPECT_EQ(list->Get(1), -2);
	EXPECT_EQ(list->Get(2), 3);
	EXPECT_EQ(dump->Get(8)->value_as_Boolean()->value(), 0u);

	// Read back, it dumps the same bytes.
	RTC::Parameters reread;

	reread.Set(dump);

	flatbuffers::FlatBufferBuilder again;

	// FillBuffer is an argument of CreateVector and so runs first, giving the same build order as
	// the first dump, which the byte comparison depends on.
	again.Finish(again.CreateVector(reread.FillBuffer(again)));

	// Must stop on a mismatch: std::equal takes its length from the first range only and could
	// read beyond a shorter second buffer.
	ASSERT_EQ(again.GetSize(), builder.GetSize());
	EXPECT_TRUE(std::equal(
	  again.GetBufferPointer(),
	  again.GetBufferPointer() + again.GetSize(),
	  builder.GetBufferPointer()));
}
