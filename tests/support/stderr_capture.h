// Redirects standard error into a temporary file for the lifetime of the object.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include <unistd.h>

class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (file_ == nullptr)
            throw std::runtime_error("tmpfile failed");
        saved_fd_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to standard error since the capture began.
    std::string text() const {
        std::fflush(stderr);
        std::string out;
        char chunk[4096];
#ifdef _WIN32
        // No pread: read from the start, then put the offset that writes share back at the end.
        const int fd = fileno(file_);
        const off_t end = lseek(fd, 0, SEEK_CUR);
        lseek(fd, 0, SEEK_SET);
        for (;;) {
            const int n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        lseek(fd, end, SEEK_SET);
#else
        off_t offset = 0;
        for (;;) {
            const ssize_t n = pread(fileno(file_), chunk, sizeof chunk, offset);
            if (n <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(n));
            offset += n;
        }
#endif
        return out;
    }

    // Puts the original standard error back; later writes are no longer captured.
    void restore() {
        if (saved_fd_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_fd_, STDERR_FILENO);
        close(saved_fd_);
        saved_fd_ = -1;
    }

  private:
    std::FILE* file_ = nullptr;
    int saved_fd_ = -1;
};
