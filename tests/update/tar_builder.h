// Gzip tar archives built in memory with libarchive, for the installer tests.
#pragma once

#include <memory>
#include <string>

struct archive;

namespace tavrin::update::testing {

class TarBuilder {
public:
    TarBuilder();
    ~TarBuilder();
    TarBuilder(const TarBuilder&) = delete;
    TarBuilder& operator=(const TarBuilder&) = delete;

    TarBuilder& file(const std::string& name, const std::string& content, int mode = 0644);
    TarBuilder& folder(const std::string& name, int mode = 0755);
    TarBuilder& symlink(const std::string& name, const std::string& target);
    TarBuilder& hardlink(const std::string& name, const std::string& target);
    TarBuilder& fifo(const std::string& name);

    // The finished archive; the builder is spent.
    std::string finish();

private:
    struct Deleter {
        void operator()(archive* a) const;
    };
    std::unique_ptr<archive, Deleter> archive_;
    std::string out_;
};

}  // namespace tavrin::update::testing
