#include "ui/window/window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <optional>
#include <utility>

#include "platform/platform.h"
#include "ui/keyboard_focus.h"
#include "ui/window/embedded.h"
#include "ui/window/fonts.h"
#include "ui/window/glfw_gui_context.h"
#include "ui/window/redraw_schedule.h"
#include "ui/window/widget_rects.h"
#include "ui/window/window_app.h"

namespace qa::ui {
namespace {

using Clock = RedrawSchedule::Clock;

// GLFW keeps the last error of each thread; its description is the toolkit's message.
Error glfw_error(const char* fallback) {
  const char* description = nullptr;
  glfwGetError(&description);
  return Error(description && *description ? description : fallback);
}

class GlfwLibrary {
 public:
  GlfwLibrary() : initialised_(glfwInit() == GLFW_TRUE) {}
  ~GlfwLibrary() {
    if (initialised_) glfwTerminate();
  }
  GlfwLibrary(const GlfwLibrary&) = delete;
  GlfwLibrary& operator=(const GlfwLibrary&) = delete;
  bool initialised() const { return initialised_; }

 private:
  bool initialised_;
};

struct WindowDeleter {
  void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<GLFWwindow, WindowDeleter>;

Result<WindowHandle> open_window() {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, kWindowTitle);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kWindowTitle);
  WindowHandle window(
      glfwCreateWindow(kWindowWidth, kWindowHeight, kWindowTitle, nullptr, nullptr));
  if (!window) return std::unexpected(glfw_error("glfwCreateWindow failed"));

  GLFWimage icon{kIconSide, kIconSide, const_cast<unsigned char*>(window_icon_rgba().data())};
  glfwSetWindowIcon(window.get(), 1, &icon);
  glfwMakeContextCurrent(window.get());
  glfwSwapInterval(1);
  return window;
}

// The keys that act on the buttons, as GLFW reports them; none with Control, Alt or Super held.
std::optional<KeyboardFocus::Key> focus_key(int key, int action, int mods) {
  if (action == GLFW_RELEASE) return std::nullopt;
  if (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) return std::nullopt;
  switch (key) {
    case GLFW_KEY_TAB:
      return (mods & GLFW_MOD_SHIFT) ? KeyboardFocus::Key::previous : KeyboardFocus::Key::next;
    case GLFW_KEY_RIGHT:
    case GLFW_KEY_DOWN:
      return KeyboardFocus::Key::next;
    case GLFW_KEY_LEFT:
    case GLFW_KEY_UP:
      return KeyboardFocus::Key::previous;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
    case GLFW_KEY_SPACE:
      // Held down, a press key would press again and again.
      if (action == GLFW_REPEAT) return std::nullopt;
      return KeyboardFocus::Key::press;
    default:
      return std::nullopt;
  }
}

// Notes that GLFW delivered input or a window-system event (through the window's user pointer),
// whatever kind of wait handled it, and hands the keys that move or press on to the focus.
// Installed before ImGui's backend, which chains to these.
struct EventWatch {
  bool seen = false;
  KeyboardFocus* focus = nullptr;

  void install(GLFWwindow* window) {
    glfwSetWindowUserPointer(window, this);
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { mark(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { mark(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { mark(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { mark(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
      mark(w);
      if (auto action_key = focus_key(key, action, mods)) watch(w)->focus->key(*action_key);
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { mark(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { mark(w); });
    // Exposed again (uncovered, restored): the contents must be drawn anew.
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { mark(w); });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { mark(w); });
  }
  static EventWatch* watch(GLFWwindow* window) {
    return static_cast<EventWatch*>(glfwGetWindowUserPointer(window));
  }
  static void mark(GLFWwindow* window) { watch(window)->seen = true; }
};

// The ImGui context with its GLFW and OpenGL 3 backends, for the life of the window.
class ImGuiBinding {
 public:
  explicit ImGuiBinding(GLFWwindow* window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing is kept between runs: no settings file, no log file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // No keyboard navigation of ImGui's own: KeyboardFocus does it as desktop dialogs do.
    ImGui::StyleColorsDark();
    // Tighter than ImGui's defaults, so that the tallest home page (code, permission block and
    // an error) fits in the fixed window without scrolling.
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding.y = 4;
    style.ItemSpacing.y = 2;
    style.FramePadding.y = 2;
    // The default text a little below white, so that the strong colour (the code) stands out.
    style.Colors[ImGuiCol_Text] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
    platform_ready_ = ImGui_ImplGlfw_InitForOpenGL(window, true);
    renderer_ready_ = platform_ready_ && ImGui_ImplOpenGL3_Init("#version 130");
  }
  ~ImGuiBinding() {
    if (renderer_ready_) ImGui_ImplOpenGL3_Shutdown();
    if (platform_ready_) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  ImGuiBinding(const ImGuiBinding&) = delete;
  ImGuiBinding& operator=(const ImGuiBinding&) = delete;

  bool ready() const { return renderer_ready_; }

 private:
  bool platform_ready_ = false;
  bool renderer_ready_ = false;
};

// Keeps the GUI context usable by other threads exactly as long as GLFW is.
class ContextAttachment {
 public:
  explicit ContextAttachment(std::shared_ptr<GlfwGuiContext> context)
      : context_(std::move(context)) {}
  ~ContextAttachment() { context_->detach(); }
  ContextAttachment(const ContextAttachment&) = delete;
  ContextAttachment& operator=(const ContextAttachment&) = delete;

 private:
  std::shared_ptr<GlfwGuiContext> context_;
};

void draw_frame(GLFWwindow* window, WindowApp& app, DrawContext& ctx) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ctx.rects.begin_frame();
  app.update(ctx);
  ImGui::Render();

  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);

  if (ctx.rects.enabled()) {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(window, &x, &y);
    ctx.rects.write(x, y);
  }
}

// Sleeps until the schedule wants a frame, handling events (and window closing) meanwhile.
void wait_for_frame(GLFWwindow* window, RedrawSchedule& schedule, EventWatch& events) {
  while (!glfwWindowShouldClose(window)) {
    RedrawSchedule::Wait wait = schedule.begin_wait(Clock::now());
    switch (wait.kind) {
      case RedrawSchedule::Wait::Kind::poll:
        glfwPollEvents();
        break;
      case RedrawSchedule::Wait::Kind::timeout:
        glfwWaitEventsTimeout(std::chrono::duration<double>(wait.timeout).count());
        break;
      case RedrawSchedule::Wait::Kind::until_event:
        glfwWaitEvents();
        break;
    }
    schedule.woke(Clock::now());
    if (std::exchange(events.seen, false)) schedule.event_seen();
    if (schedule.frame_due(Clock::now())) return;
  }
}

}  // namespace

Status run_ui(std::shared_ptr<UiShared> shared, std::shared_ptr<UiShared> agent_shared,
              WindowSetup setup) {
  GlfwLibrary glfw;
  if (!glfw.initialised()) return std::unexpected(glfw_error("glfwInit failed"));
  auto context = std::make_shared<GlfwGuiContext>();
  ContextAttachment attachment(context);

  auto window = open_window();
  if (!window) return std::unexpected(window.error());
  KeyboardFocus focus;
  EventWatch events{.focus = &focus};
  events.install(window->get());
  ImGuiBinding imgui(window->get());
  if (!imgui.ready()) return fail("OpenGL 3 renderer unavailable");
  UiFonts fonts = load_fonts();

  auto platform = setup.open_platform();
  if (!platform) return std::unexpected(platform.error());

  WindowApp app = WindowApp::create(context, std::move(shared), std::move(agent_shared),
                                    std::move(setup.agent_body));
  WidgetRects rects = WidgetRects::from_environment();
  RedrawSchedule schedule;
  while (!glfwWindowShouldClose(window->get())) {
    Clock::time_point start = Clock::now();
    context->run_window_commands(window->get());
    FrameRequests requests;
    DrawContext ctx{fonts, rects, requests, **platform, focus};
    draw_frame(window->get(), app, ctx);
    schedule.frame_drawn(start, requests);
    wait_for_frame(window->get(), schedule, events);
  }
  return {};
}

}  // namespace qa::ui
