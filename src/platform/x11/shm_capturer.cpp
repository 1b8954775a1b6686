#include "platform/x11/shm_capturer.h"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "platform/x11/damage_tracker.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

namespace {

// Only the common 24-bit true-colour layout is read: 32 bits per pixel, least significant byte
// first, which puts the bytes of each pixel in memory as B, G, R, X.
Status check_layout(const XImage& image) {
  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
      image.green_mask == 0x00FF00 && image.blue_mask == 0x0000FF) {
    return {};
  }
  return fail(fmt::format("unsupported X pixel layout ({} bits per pixel, masks {:x}/{:x}/{:x})",
                          image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask));
}

struct Area {
  int x, y;
  unsigned width, height;
  friend bool operator==(const Area&, const Area&) = default;
};

// The drawn rectangles (root coordinates) that meet the area, in the area's pixels, joined into
// bands of rows: rectangles whose rows overlap or touch become one, spanning the columns of all
// of them. Few bands rather than many small rectangles: each costs a request and a pass. Into
// `bands`, joined in place: a capture per picture keeps reusing the same storage.
void bands_in(std::span<const XRectangle> drawn, const Area& area, std::vector<PixelRect>& bands) {
  bands.clear();
  for (const XRectangle& rect : drawn) {
    const long x0 = std::max<long>(rect.x, area.x), y0 = std::max<long>(rect.y, area.y);
    const long x1 = std::min<long>(long{rect.x} + rect.width, long{area.x} + area.width);
    const long y1 = std::min<long>(long{rect.y} + rect.height, long{area.y} + area.height);
    if (x0 >= x1 || y0 >= y1) continue;
    bands.push_back({static_cast<uint32_t>(x0 - area.x), static_cast<uint32_t>(y0 - area.y),
                     static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)});
  }
  std::sort(bands.begin(), bands.end(),
            [](const PixelRect& a, const PixelRect& b) { return a.y < b.y; });
  size_t kept = 0;
  for (const PixelRect& rect : bands) {
    if (kept > 0 && rect.y <= bands[kept - 1].y + bands[kept - 1].height) {
      PixelRect& band = bands[kept - 1];
      const uint32_t x0 = std::min(band.x, rect.x);
      const uint32_t x1 = std::max(band.x + band.width, rect.x + rect.width);
      const uint32_t y1 = std::max(band.y + band.height, rect.y + rect.height);
      band = {x0, band.y, x1 - x0, y1 - band.y};
    } else {
      bands[kept++] = rect;
    }
  }
  bands.resize(kept);
}

// One shared-memory XImage and its segment; detached and removed on destruction.
class ShmImage {
 public:
  static Result<std::unique_ptr<ShmImage>> create(XConnection& connection, unsigned width,
                                                  unsigned height) {
    ::Display* display = connection.get();
    int screen = DefaultScreen(display);
    std::unique_ptr<ShmImage> out(new ShmImage(connection));
    out->image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                                  static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                  nullptr, &out->segment_, width, height);
    if (out->image_ == nullptr) return fail("XShmCreateImage failed");
    if (auto layout = check_layout(*out->image_); !layout) return std::unexpected(layout.error());
    size_t size = static_cast<size_t>(out->image_->bytes_per_line) * height;
    out->segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (out->segment_.shmid < 0) return std::unexpected(last_os_error().context("shmget"));
    void* address = shmat(out->segment_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      return std::unexpected(last_os_error().context("shmat"));
    }
    out->segment_.shmaddr = out->image_->data = static_cast<char*>(address);
    out->segment_.readOnly = False;
    if (!XShmAttach(display, &out->segment_)) return fail("XShmAttach failed");
    auto attached = connection.sync("XShmAttach");
    // Once both sides are attached the segment can be marked for removal: it then disappears
    // with the last detach, even if this process dies.
    shmctl(out->segment_.shmid, IPC_RMID, nullptr);
    if (!attached) return std::unexpected(attached.error());
    out->attached_ = true;
    return out;
  }

  ~ShmImage() {
    if (attached_) {
      XShmDetach(connection_.get(), &segment_);
      XSync(connection_.get(), False);
    }
    if (image_ != nullptr) {
      image_->data = nullptr;  // the segment is not Xlib's to free
      XDestroyImage(image_);
    }
    if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
    if (segment_.shmid >= 0 && !attached_) shmctl(segment_.shmid, IPC_RMID, nullptr);
  }

  XImage* image() const { return image_; }
  XShmSegmentInfo* segment() { return &segment_; }

 private:
  explicit ShmImage(XConnection& connection) : connection_(connection) {
    segment_.shmid = -1;
    segment_.shmaddr = nullptr;
  }

  XConnection& connection_;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

struct XImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};

class ShmCapturer : public ScreenCapturer {
 public:
  ShmCapturer(std::unique_ptr<XConnection> connection, bool use_shm)
      : connection_(std::move(connection)), use_shm_(use_shm) {
    if (use_shm_) damage_ = DamageTracker::create(*connection_);
  }

  ~ShmCapturer() override {
    // Both need the connection.
    damage_.reset();
    shm_.reset();
  }

  Result<Image> capture(const Rect& rect) override {
    if (connection_->lost()) return std::unexpected(connection_->lost_error());
    connection_->discard_events();
    auto area = to_area(rect);
    if (!area) return std::unexpected(area.error());
    return use_shm_ ? capture_shm(*area) : capture_plain(*area);
  }

 private:
  Result<Area> to_area(const Rect& rect) {
    XWindowAttributes root{};
    if (!XGetWindowAttributes(connection_->get(), connection_->root(), &root)) {
      if (connection_->lost()) return std::unexpected(connection_->lost_error());
      return fail("cannot read the size of the X screen");
    }
    auto cut = [](double v) { return std::isfinite(v) ? std::trunc(v) : 0.0; };
    double x = cut(rect.x), y = cut(rect.y), w = cut(rect.width), h = cut(rect.height);
    if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > root.width || y + h > root.height) {
      return fail(fmt::format("capture area {}x{}+{}+{} is not inside the {}x{} X screen", w, h, x,
                              y, root.width, root.height));
    }
    return Area{static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(w),
                static_cast<unsigned>(h)};
  }

  Result<Image> capture_shm(const Area& area) {
    if (!shm_ || static_cast<unsigned>(shm_->image()->width) != area.width ||
        static_cast<unsigned>(shm_->image()->height) != area.height) {
      shm_.reset();
      kept_area_.reset();
      auto created = ShmImage::create(*connection_, area.width, area.height);
      if (!created) {
        // A server on another machine cannot map our segment: read through the protocol.
        use_shm_ = false;
        damage_.reset();
        connection_->clear_error();
        return capture_plain(area);
      }
      shm_ = std::move(*created);
    }
    // The kept picture is of this area: read again only the rows drawn on since.
    if (damage_ && kept_area_ == area) {
      auto drawn = damage_->take();
      if (drawn) {
        bands_in(*drawn, area, changed_);
        for (const PixelRect& band : changed_) {
          if (auto read = read_rows(area, band.y, band.height); !read) {
            kept_area_.reset();
            return std::unexpected(read.error());
          }
        }
        Image out = describe(*shm_->image());
        out.changed = std::span<const PixelRect>(changed_);
        return out;
      }
      connection_->clear_error();
    }
    // Everything drawn before this point is in the picture read now.
    if (damage_) damage_->reset();
    kept_area_.reset();
    if (auto read = read_rows(area, 0, area.height); !read) return std::unexpected(read.error());
    kept_area_ = area;
    return describe(*shm_->image());
  }

  // Reads `count` rows of the area from row `first` on into the same rows of the kept picture.
  Status read_rows(const Area& area, uint32_t first, uint32_t count) {
    XImage* image = shm_->image();
    // XShmGetImage fills an image of the header's height from the header's data pointer on (the
    // offset into the segment): a header narrowed to the rows puts them in place.
    const int full_height = image->height;
    char* const full_data = image->data;
    image->height = static_cast<int>(count);
    image->data = full_data + size_t{first} * static_cast<size_t>(image->bytes_per_line);
    const bool read = XShmGetImage(connection_->get(), connection_->root(), image, area.x,
                                   area.y + static_cast<int>(first), AllPlanes);
    image->height = full_height;
    image->data = full_data;
    if (read) return {};
    auto synced = connection_->sync("XShmGetImage");
    return std::unexpected(synced ? Error("XShmGetImage failed") : synced.error());
  }

  Result<Image> capture_plain(const Area& area) {
    plain_.reset(XGetImage(connection_->get(), connection_->root(), area.x, area.y, area.width,
                           area.height, AllPlanes, ZPixmap));
    if (!plain_) {
      auto synced = connection_->sync("XGetImage");
      return std::unexpected(synced ? Error("XGetImage failed") : synced.error());
    }
    if (auto layout = check_layout(*plain_); !layout) return std::unexpected(layout.error());
    return describe(*plain_);
  }

  static Image describe(const XImage& image) {
    Image out;
    out.width = static_cast<uint32_t>(image.width);
    out.height = static_cast<uint32_t>(image.height);
    out.stride = static_cast<size_t>(image.bytes_per_line);
    out.order = PixelOrder::bgrx;
    out.data = reinterpret_cast<const uint8_t*>(image.data);
    return out;
  }

  std::unique_ptr<XConnection> connection_;
  bool use_shm_;
  std::unique_ptr<ShmImage> shm_;
  std::unique_ptr<DamageTracker> damage_;
  // The area whose every pixel the shared image holds as of the last capture; none after a
  // failure or a new image.
  std::optional<Area> kept_area_;
  std::vector<PixelRect> changed_;
  std::unique_ptr<XImage, XImageDeleter> plain_;
};

}  // namespace

bool can_capture(XConnection& connection) {
  std::unique_ptr<XImage, XImageDeleter> probe(
      XGetImage(connection.get(), connection.root(), 0, 0, 1, 1, AllPlanes, ZPixmap));
  connection.clear_error();
  return probe != nullptr;
}

Result<std::unique_ptr<ScreenCapturer>> open_shm_capturer(const std::string& display_name,
                                                          SharedLoss loss) {
  auto connection = XConnection::open(display_name, std::move(loss));
  if (!connection) return std::unexpected(connection.error());
  bool use_shm = XShmQueryExtension((*connection)->get()) != 0;
  return std::make_unique<ShmCapturer>(std::move(*connection), use_shm);
}

}  // namespace qa::platform::x11
