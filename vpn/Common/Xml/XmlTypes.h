#pragma once
#include <list>
#include <string>
#include <utility>

// (name, value) pairs in insertion order: an element's attributes.
typedef std::list<std::pair<std::string, std::string>> TStrPairList;
