// The one way to create views and controllers: `ui::make<T>(args...)`.
//
// Views and controllers keep weak references to themselves (shared_from_this), so they must live
// in a std::shared_ptr from the start. Their constructors are protected; `ui::make` reaches them
// through a private subclass, so `T x;`, `new T` or `std::make_shared<T>()` do not compile. A
// screen class keeps its own constructors protected too and is made the same way:
//
//     class DeviceListViewController : public ViewController {
//     protected:
//         explicit DeviceListViewController(Store& store);
//     };
//     auto vc = ui::make<DeviceListViewController>(store);
#pragma once

#include <memory>
#include <utility>

namespace ui {

template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
    struct Made final : T {
        explicit Made(A&&... a) : T(std::forward<A>(a)...) {}
    };
    return std::make_shared<Made>(std::forward<A>(args)...);
}

}  // namespace ui
