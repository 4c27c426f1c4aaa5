#pragma once
// Checked navigation in a parsed XML document: every missing element, missing text or
// missing count attribute, and every count larger than the list it counts, throws a
// ProcError that names the file and the element.
#include <string>
#include <vector>

#include <tinyxml.h>

namespace s1detail {

// Root element of `doc`.
const TiXmlElement& xml_root(const TiXmlDocument& doc, const std::string& file);
// First child element named `name`.
const TiXmlElement& xml_child(const TiXmlElement& parent, const char* name, const std::string& file);
// First child element named `name`, or null when there is none.
const TiXmlElement* xml_find(const TiXmlElement& parent, const char* name);
// Follows the '/'-separated path of first-child steps.
const TiXmlElement& xml_path(const TiXmlElement& from, const std::string& path, const std::string& file);
// Text of the element (must have one).
std::string xml_text(const TiXmlElement& element, const std::string& file);
// Text, atof and atoi of the child reached by `path`.
std::string xml_text_at(const TiXmlElement& from, const std::string& path, const std::string& file);
double xml_real_at(const TiXmlElement& from, const std::string& path, const std::string& file);
int xml_int_at(const TiXmlElement& from, const std::string& path, const std::string& file);
// Value of the first attribute of the element (must have one).
std::string xml_first_attribute(const TiXmlElement& element, const std::string& file);
// The first `count` child elements of `list` in document order; throws when it has fewer.
std::vector<const TiXmlElement*> xml_entries(const TiXmlElement& list, int count, const std::string& file);

} // namespace s1detail
