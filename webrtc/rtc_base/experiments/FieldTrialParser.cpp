// Splits a trial's text at commas and passes each token to the caller's parameter with that key,
// which is updated in place. Parameters that the text does not mention keep their values. The text
// converters below return an empty optional on bad input, which lets a parameter refuse it and
// keep what it had.
#define QV_CLASS "webrtc::FieldTrialParser"

#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "core/Logger.hpp"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace webrtc
{
	void ParseFieldTrial(
	  std::initializer_list<FieldTrialParameterInterface*> fields, std::string_view trial_string)
	{
		std::map<std::string, FieldTrialParameterInterface*, std::less<>> fieldMap;
		FieldTrialParameterInterface* keyless{ nullptr };

		for (auto* field : fields)
		{
			if (field->Key().empty())
			{
				keyless = field;
			}
			else
			{
				// For a repeated key the last field wins, as it does for keyless ones.
				fieldMap[field->Key()] = field;
			}
		}

		const std::string trial{ trial_string };
		size_t pos{ 0u };

		while (pos < trial_string.size())
		{
			size_t tokenEnd = trial_string.find(',', pos);

			if (tokenEnd == std::string_view::npos)
			{
				tokenEnd = trial_string.size();
			}

			const auto token    = trial_string.substr(pos, tokenEnd - pos);
			const size_t colon  = token.find(':');
			// Without a colon this takes the whole token, and `value` stays absent. In "a:3,true"
			// the first token gives key "a" and value "3", the second only the key "true". Only
			// the first colon splits, so "a:b:c" has the value "b:c".
			const std::string key{ token.substr(0, colon) };
			std::optional<std::string> value;

			if (colon != std::string_view::npos)
			{
				value.emplace(token.substr(colon + 1));
			}

			// After the last token this is one past the end, which stops the loop.
			pos = tokenEnd + 1;

			const auto it = fieldMap.find(key);

			if (it != fieldMap.end())
			{
				if (!it->second->Parse(std::move(value)))
				{
					QV_WARN_TAG(
					  bwe, "Failed to read field with key: '%s' in trial: \"%s\"", key.c_str(), trial.c_str());
				}
			}
			else if (!value && keyless && !key.empty())
			{
				if (!keyless->Parse(key))
				{
					QV_WARN_TAG(
					  bwe,
					  "Failed to read empty key field with value: '%s' in trial: \"%s\"",
					  key.c_str(),
					  trial.c_str());
				}
			}
			else
			{
				QV_DEBUG_TAG(bwe, "No field with key: '%s' (found in trial: \"%s\")", key.c_str(), trial.c_str());
			}
		}

		// Runs once the whole text is read, also for fields that no token named.
		for (auto* field : fields)
		{
			field->ParseDone();
		}
	}

	std::optional<bool> ParseBoolText(std::string_view text)
	{
		if (text == "true" || text == "1")
		{
			return true;
		}
		else if (text == "false" || text == "0")
		{
			return false;
		}

		return std::nullopt;
	}

	std::optional<int> ParseIntText(std::string_view text)
	{
		const std::string str{ text };
		char* end{ nullptr };

		// strtoll() sets errno on a range error but does not clear it, so an old ERANGE would
		// refuse a good number.
		errno                  = 0;
		const long long result = std::strtoll(str.c_str(), &end, 0);

		// Out of the int range: refused rather than cut.
		if (end == str.c_str() || errno == ERANGE || result < INT_MIN || result > INT_MAX)
		{
			return std::nullopt;
		}

		return static_cast<int>(result);
	}

	std::optional<double> ParseDoubleText(std::string_view text)
	{
		const std::string str{ text };
		double value;
		char unit[2]{};

		// "%1s" skips blanks first, so "20 %" gives 0.2 just as "20%" does. With no text after the
		// number, `unit` stays zeroed and the value is returned unscaled.
		if (std::sscanf(str.c_str(), "%lf%1s", &value, unit) < 1)
		{
			return std::nullopt;
		}

		if (unit[0] == '%')
		{
			return value / 100;
		}

		return value;
	}
} // namespace webrtc
