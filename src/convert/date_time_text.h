// Start and finish times of the old history: text of the form
// "year-month-day hour:minute:second" to our date-time type.
#ifndef VANTRY_CONVERT_DATE_TIME_TEXT_H_
#define VANTRY_CONVERT_DATE_TIME_TEXT_H_

#include <string_view>

#include "platform/ole_date_time.h"

namespace vantry {

// Reads six numbers as "%d-%d-%d %d:%d:%d" does (white space before each
// number, an optional sign, each "-" and ":" right after its number, the
// one space matching any run of white space or none; the rest of the text
// is ignored). Fewer than six: the zero value, valid. Six that form no real
// date and time: status invalid, day count 0.0.
COleDateTime ParseDateTimeText(std::string_view text);

}  // namespace vantry

#endif  // VANTRY_CONVERT_DATE_TIME_TEXT_H_
