#pragma once
// Boost's property-tree JSON reader, included through here only: its parser
// still uses the global bind placeholders, and asking for them by name keeps
// Boost's deprecation banner out of every build.
#ifndef BOOST_BIND_GLOBAL_PLACEHOLDERS
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#endif
#include <boost/property_tree/json_parser.hpp>
