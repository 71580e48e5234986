// The one place where the kit's view classes are registered for layout resources (Kit.cpp):
// ScrollView, TableView, TableViewCell, TextField, TextView, Switch, SegmentedControl, Slider,
// Toolbar, PickerView, DatePicker and HorizontalPickerCell. A new kit class adds its line there.
#pragma once

namespace ui {

// Registers them once (also done when the program starts); any thread.
void registerKitClasses();

}  // namespace ui
