#include "s1/detail/xml_path.h"

#include <cstdlib>

#include "foundation/proc_error.h"

namespace s1detail {

const TiXmlElement& xml_root(const TiXmlDocument& doc, const std::string& file)
{
    const TiXmlElement* root = doc.RootElement();
    if (!root) throw ProcError(strfmt("no root element in %s \n", file.c_str()));
    return *root;
}

const TiXmlElement* xml_find(const TiXmlElement& parent, const char* name)
{
    return parent.FirstChildElement(name);
}

const TiXmlElement& xml_child(const TiXmlElement& parent, const char* name, const std::string& file)
{
    const TiXmlElement* child = parent.FirstChildElement(name);
    if (!child)
        throw ProcError(strfmt("element \"%s\" not found below \"%s\" in %s \n", name, parent.Value(), file.c_str()));
    return *child;
}

const TiXmlElement& xml_path(const TiXmlElement& from, const std::string& path, const std::string& file)
{
    const TiXmlElement* at = &from;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty()) at = &xml_child(*at, part.c_str(), file);
        start = end + 1;
    }
    return *at;
}

std::string xml_text(const TiXmlElement& element, const std::string& file)
{
    const char* text = element.GetText();
    if (!text) throw ProcError(strfmt("element \"%s\" has no text in %s \n", element.Value(), file.c_str()));
    return text;
}

std::string xml_text_at(const TiXmlElement& from, const std::string& path, const std::string& file)
{
    return xml_text(xml_path(from, path, file), file);
}

double xml_real_at(const TiXmlElement& from, const std::string& path, const std::string& file)
{
    return std::atof(xml_text_at(from, path, file).c_str());
}

int xml_int_at(const TiXmlElement& from, const std::string& path, const std::string& file)
{
    return std::atoi(xml_text_at(from, path, file).c_str());
}

std::string xml_first_attribute(const TiXmlElement& element, const std::string& file)
{
    const TiXmlAttribute* attribute = element.FirstAttribute();
    if (!attribute)
        throw ProcError(strfmt("element \"%s\" has no count attribute in %s \n", element.Value(), file.c_str()));
    return attribute->Value();
}

std::vector<const TiXmlElement*> xml_entries(const TiXmlElement& list, int count, const std::string& file)
{
    // No reserve by `count`: it comes from the file and may be far larger than the list.
    std::vector<const TiXmlElement*> entries;
    for (const TiXmlElement* e = list.FirstChildElement(); e && static_cast<int>(entries.size()) < count;
         e = e->NextSiblingElement())
        entries.push_back(e);
    if (static_cast<int>(entries.size()) < count)
        throw ProcError(strfmt("element \"%s\" counts %d entries but holds %d in %s \n", list.Value(), count,
                               static_cast<int>(entries.size()), file.c_str()));
    return entries;
}

} // namespace s1detail
