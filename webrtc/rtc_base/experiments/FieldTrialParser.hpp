#ifndef QUORVENAL_WEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_HPP
#define QUORVENAL_WEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_HPP

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Parameters of one field trial's value: a comma-separated list of "key:value" or bare "key"
// tokens; a bare token that names no parameter goes to the keyless parameter, if any.
//
//   FieldTrialParameter<int> a("a", 1);
//   FieldTrialFlag enabled("");
//   ParseFieldTrial({ &a, &enabled }, "a:3,true");
namespace webrtc
{
	class FieldTrialParameterInterface
	{
	public:
		virtual ~FieldTrialParameterInterface() = default;

		// `value` absent: the key appeared without ":". Returns false (keeping the previous value)
		// when the value does not parse.
		virtual bool Parse(std::optional<std::string> value) = 0;

		virtual void ParseDone()
		{
		}

		const std::string& Key() const
		{
			return this->key;
		}

	protected:
		explicit FieldTrialParameterInterface(std::string_view key_) : key(key_)
		{
		}

	private:
		std::string key;
	};

	// Never throws; failures are logged (tag bwe).
	void ParseFieldTrial(
	  std::initializer_list<FieldTrialParameterInterface*> fields, std::string_view trial_string);

	// "true"/"1" and "false"/"0".
	std::optional<bool> ParseBoolText(std::string_view text);
	// As "%i": decimal, 0x hexadecimal, leading 0 octal; trailing text ignored.
	std::optional<int> ParseIntText(std::string_view text);
	// As "%lf"; a "%" right after the number divides by 100; other trailing text ignored.
	std::optional<double> ParseDoubleText(std::string_view text);

	// Typed dispatch of the text parsers (defined for bool, int, double, TimeDelta, DataRate).
	template<typename T>
	std::optional<T> ParseTypedParameter(std::string_view text);

	template<>
	inline std::optional<bool> ParseTypedParameter<bool>(std::string_view text)
	{
		return ParseBoolText(text);
	}

	template<>
	inline std::optional<int> ParseTypedParameter<int>(std::string_view text)
	{
		return ParseIntText(text);
	}

	template<>
	inline std::optional<double> ParseTypedParameter<double>(std::string_view text)
	{
		return ParseDoubleText(text);
	}

	// A switch: true when the key appears alone, else the boolean text given.
	class FieldTrialFlag : public FieldTrialParameterInterface
	{
	public:
		explicit FieldTrialFlag(std::string_view key_, bool defaultValue = false)
		  : FieldTrialParameterInterface(key_), value(defaultValue)
		{
		}

		bool Get() const
		{
			return this->value;
		}

		operator bool() const
		{
			return this->value;
		}

		bool Parse(std::optional<std::string> text) override
		{
			if (!text)
			{
				this->value = true;

				return true;
			}

			const auto parsed = ParseBoolText(*text);

			if (!parsed)
			{
				return false;
			}

			this->value = *parsed;

			return true;
		}

	private:
		bool value;
	};

	// A value that needs a text.
	template<typename T>
	class FieldTrialParameter : public FieldTrialParameterInterface
	{
	public:
		FieldTrialParameter(std::string_view key_, T defaultValue)
		  : FieldTrialParameterInterface(key_), value(defaultValue)
		{
		}

		T Get() const
		{
			return this->value;
		}

		operator T() const
		{
			return this->value;
		}

		bool Parse(std::optional<std::string> text) override
		{
			if (!text)
			{
				return false;
			}

			const auto parsed = ParseTypedParameter<T>(*text);

			if (!parsed || !IsAllowed(*parsed))
			{
				return false;
			}

			this->value = *parsed;

			return true;
		}

	protected:
		virtual bool IsAllowed(const T& /*candidate*/) const
		{
			return true;
		}

	private:
		T value;
	};

	// A value that the key alone clears.
	template<typename T>
	class FieldTrialOptional : public FieldTrialParameterInterface
	{
	public:
		explicit FieldTrialOptional(std::string_view key_, std::optional<T> defaultValue = std::nullopt)
		  : FieldTrialParameterInterface(key_), value(defaultValue)
		{
		}

		std::optional<T> GetOptional() const
		{
			return this->value;
		}

		const T& Value() const
		{
			return this->value.value();
		}

		explicit operator bool() const
		{
			return this->value.has_value();
		}

		bool Parse(std::optional<std::string> text) override
		{
			if (!text)
			{
				this->value.reset();

				return true;
			}

			const auto parsed = ParseTypedParameter<T>(*text);

			if (!parsed)
			{
				return false;
			}

			this->value = parsed;

			return true;
		}

	private:
		std::optional<T> value;
	};

	// A value within inclusive bounds; a value outside them is refused.
	template<typename T>
	class FieldTrialConstrained : public FieldTrialParameter<T>
	{
	public:
		FieldTrialConstrained(
		  std::string_view key_, T defaultValue, std::optional<T> lowerLimit, std::optional<T> upperLimit)
		  : FieldTrialParameter<T>(key_, defaultValue), lower(lowerLimit), upper(upperLimit)
		{
		}

	protected:
		bool IsAllowed(const T& candidate) const override
		{
			return !(this->lower && candidate < *this->lower) && !(this->upper && candidate > *this->upper);
		}

	private:
		std::optional<T> lower;
		std::optional<T> upper;
	};
} // namespace webrtc

#endif
