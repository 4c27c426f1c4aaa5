#pragma once
// Checked navigation in a parsed XML document: every missing element, missing text or
// missing count attribute, and every count larger than the list it counts, throws a
// ProcError that names the file and the element.
//
// Elements are pugixml node handles, passed by value; a null handle is never returned by the
// checked helpers. Only element nodes are visited: comments, processing instructions and
// text between elements are skipped.
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace s1detail {

// A parsed XML file and its path, which names it in messages.
struct XmlDocument {
    pugi::xml_document doc;
    std::string file;
};

// Root element of `doc`.
pugi::xml_node xml_root(const XmlDocument& doc, const std::string& file);
// First child element named `name`.
pugi::xml_node xml_child(pugi::xml_node parent, const char* name, const std::string& file);
// First child element named `name`, or a null handle when there is none.
pugi::xml_node xml_find(pugi::xml_node parent, const char* name);
// Follows the '/'-separated path of first-child steps.
pugi::xml_node xml_path(pugi::xml_node from, const std::string& path, const std::string& file);
// Text of the element (must have one): the text before its first child element, with
// surrounding white space removed and inner runs of white space condensed to one blank.
std::string xml_text(pugi::xml_node element, const std::string& file);
// Text and atof of the child reached by `path`.
std::string xml_text_at(pugi::xml_node from, const std::string& path, const std::string& file);
double xml_real_at(pugi::xml_node from, const std::string& path, const std::string& file);
// Integer text of the child reached by `path`: a text that is not a whole decimal integer
// within int's range throws.
int xml_int_at(pugi::xml_node from, const std::string& path, const std::string& file);
// The integer text of the child reached by `path`, which must lie within [min, max].
int xml_int_in(pugi::xml_node from, const std::string& path, int min, int max, const std::string& file);
// Value of the first attribute of the element (must have one).
std::string xml_first_attribute(pugi::xml_node element, const std::string& file);
// The first attribute of the element as an integer count (must be one, as xml_int_at).
int xml_count(pugi::xml_node element, const std::string& file);
// Throws unless min <= value <= max, naming the element and the file.
void xml_check_range(long long value, long long min, long long max, const char* element, const std::string& file);
// The first `count` child elements of `list` in document order; throws when it has fewer.
std::vector<pugi::xml_node> xml_entries(pugi::xml_node list, int count, const std::string& file);
// Every child element of `list` in document order.
std::vector<pugi::xml_node> xml_elements(pugi::xml_node list);

} // namespace s1detail
