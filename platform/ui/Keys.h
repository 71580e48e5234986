// Keys of a desktop keyboard as the window sees them (Window::pressKey), their modifiers, and the
// key equivalents a control can answer to: Return presses a screen's default action, Escape its
// way back or out (a back button, the cancel button of an alert, a sheet or a picker).
// Typed text arrives separately, as text (Window::insertText).
#pragma once

namespace ui {

enum class Key {
    Unknown,
    Return,
    Escape,
    Tab,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    // Letters, for shortcuts with Ctrl (A = select all, C = copy, V = paste, X = cut).
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
};

// The letter key of 'a'..'z' (either case); Key::Unknown for anything else.
constexpr Key letterKey(char c) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return Key::Unknown;
    return Key(int(Key::A) + (c - 'a'));
}

enum KeyModifier : unsigned {
    kModNone = 0,
    kModShift = 1u << 0,
    kModCtrl = 1u << 1,
    kModAlt = 1u << 2,
};

// The key a control answers to when nothing focused took it.
enum class KeyEquivalent { None, Return, Escape };

}  // namespace ui
