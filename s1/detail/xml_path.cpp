/*
 * Checked lookups in a pugixml tree: a step that finds no element, no text, a count attribute that
 * is not an integer, a number out of range, or fewer entries than counted throws a ProcError
 * naming the element and the file. first_element and next_element walk element siblings only, and
 * xml_find, xml_entries and xml_elements are built on them. xml_path chains one xml_child per '/'
 * step, and the *_at readers pass its result through xml_text before converting. parse_int is
 * shared by xml_int_at and xml_count, so integer texts and count attributes accept the same forms.
 */
#include "s1/detail/xml_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/proc_error.h"

namespace s1detail {

namespace {

// Text, comment and processing-instruction children are stepped over; the handle is null when the
// parent has no element child.
pugi::xml_node first_element(pugi::xml_node parent)
{
    pugi::xml_node n = parent.first_child();
    while (n && n.type() != pugi::node_element) n = n.next_sibling();
    return n;
}

pugi::xml_node next_element(pugi::xml_node node)
{
    pugi::xml_node n = node.next_sibling();
    while (n && n.type() != pugi::node_element) n = n.next_sibling();
    return n;
}

// The same six characters isspace accepts in the C locale, without any dependence on the current
// locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Leading and trailing white space removed, inner runs condensed to one blank.
std::string condensed(const char* text)
{
    std::string out;
    bool pendingSpace = false;
    for (const char* p = text; *p; ++p) {
        if (is_space(*p)) {
            // The flag is set only once some text has been kept, so leading white space is
            // dropped; trailing white space sets it but nothing follows, so it is dropped too.
            // Example: "  a \n b  " becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += *p;
    }
    return out;
}

// A whole decimal integer within int's range (surrounding white space allowed).
bool parse_int(const std::string& text, int& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtol skips leading white space itself, and errno is cleared first so ERANGE can only come
    // from this call. The INT_MIN/INT_MAX test matters where long is wider than int. Examples: "12
    // " gives 12; "12x" fails at the trailing check; "" fails on end == begin; "3000000000" fails
    // the range test.
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    while (is_space(*end)) ++end;
    if (*end != '\0') return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

pugi::xml_node xml_root(const XmlDocument& doc, const std::string& file)
{
    const pugi::xml_node root = doc.doc.document_element();
    if (!root) throw ProcError(strfmt("no root element in %s \n", file.c_str()));
    return root;
}

pugi::xml_node xml_find(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node e = first_element(parent); e; e = next_element(e))
        if (std::strcmp(e.name(), name) == 0) return e;
    return pugi::xml_node();
}

pugi::xml_node xml_child(pugi::xml_node parent, const char* name, const std::string& file)
{
    const pugi::xml_node child = xml_find(parent, name);
    if (!child)
        throw ProcError(strfmt("element \"%s\" not found below \"%s\" in %s \n", name, parent.name(), file.c_str()));
    return child;
}

pugi::xml_node xml_path(pugi::xml_node from, const std::string& path, const std::string& file)
{
    pugi::xml_node at = from;
    std::size_t start = 0;
    // The test uses <= so the part after the last '/' is also taken. Empty parts from leading,
    // doubled or trailing slashes are skipped, so "a//b/" walks like "a/b", and an empty path
    // returns `from` itself.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty()) at = xml_child(at, part.c_str(), file);
        start = end + 1;
    }
    return at;
}

std::string xml_text(pugi::xml_node element, const std::string& file)
{
    // Only a text that comes first counts; CDATA is taken as it stands.
    const pugi::xml_node first = element.first_child();
    // A CDATA child is returned unchanged, even when blank, without the empty-text check. An
    // element with no children, or one whose first child is an element, leaves `text` empty and
    // throws.
    if (first.type() == pugi::node_cdata) return first.value();
    std::string text;
    if (first.type() == pugi::node_pcdata) text = condensed(first.value());
    if (text.empty()) throw ProcError(strfmt("element \"%s\" has no text in %s \n", element.name(), file.c_str()));
    return text;
}

std::string xml_text_at(pugi::xml_node from, const std::string& path, const std::string& file)
{
    return xml_text(xml_path(from, path, file), file);
}

double xml_real_at(pugi::xml_node from, const std::string& path, const std::string& file)
{
    // atof gives 0 for text that does not start with a number, so a non-numeric text is not
    // reported here.
    return std::atof(xml_text_at(from, path, file).c_str());
}

int xml_int_at(pugi::xml_node from, const std::string& path, const std::string& file)
{
    const pugi::xml_node element = xml_path(from, path, file);
    const std::string text = xml_text(element, file);
    int value = 0;
    if (!parse_int(text, value))
        throw ProcError(strfmt("element \"%s\" holds \"%s\", not an integer, in %s \n", element.name(),
                               text.c_str(), file.c_str()));
    return value;
}

int xml_int_in(pugi::xml_node from, const std::string& path, int min, int max, const std::string& file)
{
    const int value = xml_int_at(from, path, file);
    // The path is walked a second time only to get the element's name for the range message.
    xml_check_range(value, min, max, xml_path(from, path, file).name(), file);
    return value;
}

void xml_check_range(long long value, long long min, long long max, const char* element, const std::string& file)
{
    if (value < min || value > max)
        throw ProcError(strfmt("element \"%s\" holds %lld, outside %lld..%lld, in %s \n", element, value, min, max,
                               file.c_str()));
}

std::string xml_first_attribute(pugi::xml_node element, const std::string& file)
{
    const pugi::xml_attribute attribute = element.first_attribute();
    if (!attribute)
        throw ProcError(strfmt("element \"%s\" has no count attribute in %s \n", element.name(), file.c_str()));
    return attribute.value();
}

int xml_count(pugi::xml_node element, const std::string& file)
{
    const std::string text = xml_first_attribute(element, file);
    int value = 0;
    if (!parse_int(text, value))
        throw ProcError(strfmt("element \"%s\" has the count \"%s\", not an integer, in %s \n", element.name(),
                               text.c_str(), file.c_str()));
    return value;
}

std::vector<pugi::xml_node> xml_entries(pugi::xml_node list, int count, const std::string& file)
{
    // No reserve by `count`: it comes from the file and may be far larger than the list.
    std::vector<pugi::xml_node> entries;
    // The walk stops at `count`, so further elements are ignored; a count of 0 or less gives an
    // empty list without error.
    for (pugi::xml_node e = first_element(list); e && static_cast<int>(entries.size()) < count; e = next_element(e))
        entries.push_back(e);
    if (static_cast<int>(entries.size()) < count)
        throw ProcError(strfmt("element \"%s\" counts %d entries but holds %d in %s \n", list.name(), count,
                               static_cast<int>(entries.size()), file.c_str()));
    return entries;
}

std::vector<pugi::xml_node> xml_elements(pugi::xml_node list)
{
    std::vector<pugi::xml_node> elements;
    // No count attribute is consulted and an empty list is not an error.
    for (pugi::xml_node e = first_element(list); e; e = next_element(e)) elements.push_back(e);
    return elements;
}

} // namespace s1detail
