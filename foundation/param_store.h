#pragma once
// The parameter store: the process-wide map from key text to value text in which a
// program keeps its processing parameters while it runs. The parameter dialog writes
// it (GUI thread); processing tasks read the keys they need when they start and
// convert the texts themselves. Keys are case-sensitive byte strings; entries are
// never removed, only replaced.
//
// Access is guarded by a lock and reads return copies, so a read never sees a value
// that a concurrent write is replacing.
#include <string>

// Inserts the key when it is missing and sets its value.
void set_param(std::string key, std::string value);
// A copy of the key's value; the empty text when the key was never set (the lookup
// does not insert the key).
std::string get_param(const std::string& key);
