// Checks, stores and searches one process-wide string of name and value pairs. Installing
// validates the text before copying it, and lookups then walk the copy pair by pair from its
// start. Each lookup returns its own string, so results stay usable after the store is replaced.
#define QV_CLASS "webrtc::field_trial"

#include "webrtc/system_wrappers/FieldTrial.hpp"
#include "core/Logger.hpp"
#include <map>
#include <stdexcept>

namespace
{
	// The installed string; written once at start-up, before any reader.
	std::string trialsStore;
	bool trialsInstalled{ false };
} // namespace

namespace webrtc
{
	namespace field_trial
	{
		bool FieldTrialsStringIsValid(std::string_view trials_string)
		{
			// The views point into trials_string, which outlives the map. They let a repeated name
			// pass when its value is the same.
			std::map<std::string_view, std::string_view> seen;
			size_t pos{ 0u };

			while (pos < trials_string.size())
			{
				const size_t nameEnd = trials_string.find('/', pos);

				// Refuses a missing slash, an empty name and text that stops after the name, such
				// as "A/".
				if (nameEnd == std::string_view::npos || nameEnd == pos || nameEnd + 1 == trials_string.size())
				{
					return false;
				}

				const size_t valueEnd = trials_string.find('/', nameEnd + 1);

				if (valueEnd == std::string_view::npos || valueEnd == nameEnd + 1)
				{
					return false;
				}

				const auto name  = trials_string.substr(pos, nameEnd - pos);
				const auto value = trials_string.substr(nameEnd + 1, valueEnd - nameEnd - 1);
				const auto it    = seen.find(name);

				if (it != seen.end() && it->second != value)
				{
					return false;
				}

				seen.emplace(name, value);

				// For "A/B/" valueEnd is 3, so pos becomes 4, the size, and the loop ends.
				pos = valueEnd + 1;
			}

			return true;
		}

		void InitFieldTrialsFromString(const char* trials_string)
		{
			QV_DEBUG_TAG(bwe, "Setting field trial string: %s", trials_string ? trials_string : "(null)");

			if (!trials_string)
			{
				trialsStore.clear();
				trialsInstalled = false;

				return;
			}

			if (!FieldTrialsStringIsValid(trials_string))
			{
				const std::string_view function = QV_FUNCTION_NAME_;

				std::fprintf(
				  stderr,
				  "(ABORT) %s::%.*s() | failed assertion `%s`: invalid field trials string: '%s'\n",
				  QV_CLASS,
				  static_cast<int>(function.size()),
				  function.data(),
				  "FieldTrialsStringIsValid(trials_string)",
				  trials_string);
				std::fflush(stderr);

				// Thrown before the store is touched, so an earlier installed string stays in
				// force.
				throw std::runtime_error("invalid field trials string");
			}

			trialsStore     = trials_string;
			trialsInstalled = true;
		}

		std::string FindTrialValue(std::string_view name)
		{
			if (!trialsInstalled)
			{
				return {};
			}

			const std::string_view trials{ trialsStore };
			size_t pos{ 0u };

			while (pos < trials.size())
			{
				const size_t nameEnd = trials.find('/', pos);

				if (nameEnd == std::string_view::npos)
				{
					break;
				}

				const size_t valueEnd = trials.find('/', nameEnd + 1);

				if (valueEnd == std::string_view::npos)
				{
					break;
				}

				if (trials.substr(pos, nameEnd - pos) == name)
				{
					return std::string(trials.substr(nameEnd + 1, valueEnd - nameEnd - 1));
				}

				pos = valueEnd + 1;
			}

			return {};
		}

		bool IsTrialEnabled(std::string_view name)
		{
			// Searching backwards from position 0 tests the prefix only. "Enabled-2" counts as
			// enabled, while an absent trial yields an empty value and false.
			return FindTrialValue(name).rfind("Enabled", 0) == 0;
		}
	} // namespace field_trial
} // namespace webrtc
