/*
 * Registers the hub's signal argument types with Qt once per process, and every hub's constructor
 * calls it.
 */
#include "foundation/external_ui.h"

#include <mutex>

void register_report_hub_types()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<burst_geo>("burst_geo");
        qRegisterMetaType<std::vector<burst_geo>>("vector<burst_geo>");
        qRegisterMetaType<std::vector<std::string>>("vector<string>");
        qRegisterMetaType<std::vector<double>>("vector<double>");
        // vector<double> is registered under both spellings so either name resolves.
        qRegisterMetaType<std::vector<double>>("std::vector<double>");
        qRegisterMetaType<matrix<real4>>("matrix<real4>");
    });
}

ExternalUI::ExternalUI(QObject* parent) : QObject(parent) { register_report_hub_types(); }
