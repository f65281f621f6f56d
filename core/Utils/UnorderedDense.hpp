#ifndef QUORVENAL_UTILS_UNORDERED_DENSE_HPP
#define QUORVENAL_UTILS_UNORDERED_DENSE_HPP

// The program's hash maps and sets: dense, insertion-ordered containers whose elements live in
// one contiguous vector. Erase with `unordered_erase()` (it moves the last element into the
// gap, O(1)); plain `erase()` keeps the order and is O(n). Inserting or erasing invalidates
// iterators and references to elements, as in any vector.

#include <functional>
#include <memory>
#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>
#include <utility>
#include <vector>

namespace Utils
{
	template<
	  class Key,
	  class T,
	  class Hash     = std::hash<Key>,
	  class KeyEqual = std::equal_to<Key>>
	using UnorderedMap = tsl::ordered_map<
	  Key,
	  T,
	  Hash,
	  KeyEqual,
	  std::allocator<std::pair<Key, T>>,
	  std::vector<std::pair<Key, T>>>;

	template<class Key, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
	using UnorderedSet =
	  tsl::ordered_set<Key, Hash, KeyEqual, std::allocator<Key>, std::vector<Key>>;
} // namespace Utils

#endif
