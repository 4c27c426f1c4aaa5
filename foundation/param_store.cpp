/*
 * Keeps one map in a function-local static behind a shared_mutex: set_param locks it exclusively
 * to insert or replace, get_param locks it shared and copies the value out, so readers never block
 * each other.
 */
#include "foundation/param_store.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

struct ParamStore {
    std::shared_mutex mutex;
    std::map<std::string, std::string> values; // std::string orders bytes as unsigned
};

ParamStore& store()
{
    static ParamStore s;
    return s;
}

} // namespace

void set_param(std::string key, std::string value)
{
    ParamStore& s = store();
    std::unique_lock<std::shared_mutex> lock(s.mutex);
    s.values[std::move(key)] = std::move(value);
}

std::string get_param(const std::string& key)
{
    ParamStore& s = store();
    std::shared_lock<std::shared_mutex> lock(s.mutex);
    const auto it = s.values.find(key);
    return it == s.values.end() ? std::string() : it->second;
}
