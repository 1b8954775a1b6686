#pragma once

namespace qa::ui {

// Which of the window's pages a frame shows; keyboard focus never carries from one to another.
enum class Page { home, consent, session };

}  // namespace qa::ui
