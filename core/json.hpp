// The JSON core: the free-form Value, the writer, the strict reader, and record and enumeration
// mapping from their Boost.Describe declarations. A record header includes this and describes
// its record (see core/json/record.hpp for the options).
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "core/json/codec.hpp"
#include "core/json/read.hpp"
#include "core/json/read_error.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
