/*
 * Checks that the dense map and set keep insertion order until unordered_erase fills the gap with
 * the last entry, and that lookups still find the moved entry.
 */
#include "core/Utils/UnorderedDense.hpp"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
	template<typename Map>
	std::vector<int> Keys(const Map& map)
	{
		std::vector<int> keys;

		for (const auto& entry : map)
		{
			keys.push_back(entry.first);
		}

		return keys;
	}
} // namespace

TEST(UnorderedDenseTest, InsertionOrderAndUnorderedErase)
{
	Utils::UnorderedMap<int, std::string> map;

	for (int key : { 5, 1, 4, 2, 3 })
	{
		map.emplace(key, std::to_string(key));
	}

	EXPECT_EQ(Keys(map), (std::vector<int>{ 5, 1, 4, 2, 3 }));

	// The last stored entry moves into the gap.
	map.unordered_erase(1);
	EXPECT_EQ(Keys(map), (std::vector<int>{ 5, 3, 4, 2 }));
	EXPECT_EQ(map.at(3), "3");
	EXPECT_EQ(map.count(1), 0u);

	// Erasing the last one just shrinks.
	map.unordered_erase(2);
	EXPECT_EQ(Keys(map), (std::vector<int>{ 5, 3, 4 }));

	Utils::UnorderedSet<int> set{ 7, 8, 9 };

	// 9, the last element, takes the place of 7, giving 9, 8 instead of 8, 9.
	set.unordered_erase(7);
	EXPECT_EQ(std::vector<int>(set.begin(), set.end()), (std::vector<int>{ 9, 8 }));
}
