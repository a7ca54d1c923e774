/*
 * Keeps images as PNG files in a folder that lives as long as the object owning it. create() makes
 * the folder and hands its path to the object, a move passes that ownership on, and the destructor
 * deletes whichever folder it still holds. The path is the only state, so the write and remove
 * methods work straight on the file system.
 */
#include "platform/linux/tray_icon_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

namespace tavrin::platform {
namespace {

std::string base_folder() {
    // A relative value is ignored, since it would depend on the working directory.
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        struct stat st {};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;
    }
    return g_get_tmp_dir();
}

}  // namespace

Result<TrayIconFolder> TrayIconFolder::create() {
    std::string pattern = base_folder() + "/tavrin-tray-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp needs a terminated string and writes the chosen name over the X's in place.
    buffer.push_back('\0');
    // mkdtemp makes the folder 0700 under a fresh name, so nobody else can
    // have placed files or links in it.
    if (!::mkdtemp(buffer.data())) {
        return make_error("tray: cannot create a folder for the icon in " + base_folder() + ": " +
                          std::strerror(errno));
    }
    return TrayIconFolder(std::string(buffer.data()));
}

TrayIconFolder::TrayIconFolder(TrayIconFolder&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from string may keep its text; without the clear, this destructor would delete the
    // new owner's folder.
    other.path_.clear();
}

TrayIconFolder::~TrayIconFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Status TrayIconFolder::write_png(const std::string& name, const TrayImage& image) const {
    // The 4096 cap also keeps the row length passed below within int: 4096 * 4 = 16384 bytes. A
    // 64x64 image must hold exactly 16384 bytes.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return make_error("tray: the image is not " + std::to_string(image.width) + "x" +
                          std::to_string(image.height) + " RGBA pixels");
    }
    // The pixbuf borrows the pixels without copying them, so it must be released before `image`
    // goes away.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width * 4), nullptr, nullptr);
    if (!pixbuf) return make_error("tray: cannot wrap the image");
    const std::string final_path = path_ + "/" + name + ".png";
    const std::string temp_path = final_path + ".part";
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, temp_path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = "tray: cannot write " + temp_path + ": " + (error ? error->message : "unknown error");
        if (error) g_error_free(error);
        std::remove(temp_path.c_str());
        return make_error(std::move(text));
    }
    // The desktop may read the file at any moment: it only ever sees it whole.
    if (std::rename(temp_path.c_str(), final_path.c_str()) != 0) {
        // The text is built before the remove call, which may change errno.
        std::string text = "tray: cannot write " + final_path + ": " + std::strerror(errno);
        std::remove(temp_path.c_str());
        return make_error(std::move(text));
    }
    return {};
}

void TrayIconFolder::remove_png(const std::string& name) const {
    std::remove((path_ + "/" + name + ".png").c_str());
}

}  // namespace tavrin::platform
