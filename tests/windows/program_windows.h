#pragma once
// The four programs' main windows as a user starts them, for the tests of what every
// window shows: made on a scratch home (no project yet) with a map plugin that needs no
// network, shown at the window's default size.
#include <QMainWindow>
#include <QSettings>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

#include "apps/coregan/coregan.h"
#include "apps/coregan/params_dialog.h"
#include "apps/tessellan/tessellan.h"
#include "apps/vartrance/vartrance.h"
#include "apps/wayfold/holdmere.h"
#include "apps/wayfold/params_dialog.h"
#include "desktop/dialog_set_params.h"
#include "desktop/scripted_prompter.h"
#include "test_support.h"

namespace program_windows {

struct Program {
    const char* name;
    const char* mapWidget;  // object name of the map's quick widget
    bool opacitySlider;     // the map's slider panel has an Opacity slider
    std::function<std::unique_ptr<QMainWindow>(Prompter*)> make;
    std::function<QDialog*(QMainWindow*)> dialog;  // its parameter dialog
    std::function<ExternalUI*(QMainWindow*)> hub;
};

inline void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

template <class Window, class Options>
Program program(const char* name, const char* mapWidget, bool opacitySlider)
{
    return {name, mapWidget, opacitySlider,
            [](Prompter* prompter) -> std::unique_ptr<QMainWindow> {
                Options o;
                o.prompter = prompter;
                o.mapPlugin = QStringLiteral("itemsoverlay");
                o.updateAddress = QStringLiteral("http://127.0.0.1:1/");
                return std::make_unique<Window>(o);
            },
            [](QMainWindow* w) -> QDialog* { return &static_cast<Window*>(w)->paramsDialog(); },
            [](QMainWindow* w) { return static_cast<Window*>(w)->hub(); }};
}

inline std::vector<Program> all()
{
    return {program<Tessellan, TessellanOptions>("Tessellan", "quickWidget_map", true),
            program<Coregan, CoreganOptions>("Coregan", "quickWidget_map", false),
            program<Vartrance, VartranceOptions>("Vartrance", "quickWidget_map", true),
            program<Holdmere, HoldmereOptions>("Wayfold", "quickWidget", false)};
}

inline std::string name_of(const ::testing::TestParamInfo<Program>& info) { return info.param.name; }

// A program's window on a scratch home, shown at its default size.
class ProgramWindowTest : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
        window = GetParam().make(&prompter);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(window->size(), QSize(800, 550));
    }

    testsupport::TempDir home;
    ScriptedPrompter prompter;
    std::unique_ptr<QMainWindow> window;
};

} // namespace program_windows
