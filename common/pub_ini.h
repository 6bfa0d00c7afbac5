#pragma once

#include "platform/services/services.h"
#include "platform/text/text.h"

#include <vector>

namespace common {

using platform::Text;
using platform::TextView;

// Returns the value of `key` in `section` of the file at `path`, untrimmed.
// Failures are reported with the reader's own boxes; after one the result is
// empty text (but for Ignore on a value line at the end of the file). The
// boxes go through `services`.
Text Ini_Read(platform::Services &services, const Text &path, TextView section, TextView key);

struct KeyValue
{
    Text key;
    Text value;
};

// The new text of a settings file after setting `key` of `section` to
// `value`: the text's lines are copied; after each header of the section the
// first line that the reader would take for the key is replaced by
// "key=value", or, when no such line follows, "key=value" ends the file.
// Every line ends in CR LF.
Text Ini_WriteText(TextView text, TextView section, TextView key, TextView value);

// One save: the writes applied in their order to the content of the file at
// `path`, and the result put in place once, with the copy `copyName` beside
// the file that `path` really names (platform::replaceSettingsFile). Failures
// are thrown, not reported; the file then keeps its old content.
void Ini_WriteAll(const Text &path, TextView section, const std::vector<KeyValue> &writes,
                  TextView copyName = u"System.tmp");

// One key in one save. The copy (System.tmp) lies beside the file that
// `path` really names; `tmpPath` gives only its name.
void Ini_Write(const Text &path, TextView section, TextView key, TextView value, TextView tmpPath);
void Ini_Write(const Text &path, TextView section, TextView key, TextView value);

} // namespace common
