// A command's output, written so that no data is ever lost: the bytes go to a temporary file
// and reach their destination only when the job succeeded.
// - A regular file (or a name not yet taken): the temporary file lies in the destination's own
//   folder (after following symbolic links as the kernel follows them for this user, so a link
//   keeps pointing where it did; on Windows the final path the system resolves) and is renamed
//   over it on commit. A link the kernel would not follow for the shell's `>`, a regular file of
//   another user where fs.protected_regular refuses `>`, and on Windows a link that leads to no
//   file are refused; a file that stood
//   there is untouched until then, and its permissions pass to the new one, setuid and setgid
//   bits excepted. When a file stands there, the new bytes are synced to disk before the
//   rename, so a crash leaves one file or the other; a new name is renamed without the sync.
// - "-" (standard output), a name whose links lead to one of the process's own descriptors
//   (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N: that descriptor, whatever it is open
//   on) and anything that is not a regular file (a FIFO, a device): the temporary file lies in
//   the system's temporary folder and is copied out on commit; the destination itself is
//   written to, never replaced or removed.
// Names are UTF-8 (on Windows opened through the wide-character calls).
// Whatever fails, the host removes only the temporary file it made.
#ifndef PX8EPS_HOST_FILES_OUTPUT_FILE_H
#define PX8EPS_HOST_FILES_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons the output unless it was committed

    // Prepares `path` ("-" for standard output). Returns false with a reason in `error` when
    // the destination cannot be written (a folder, a read-only file, a missing folder).
    bool open(const std::string& path, std::string* error);

    // The stream to write: binary, seekable, positioned at 0. Null before open.
    FILE* stream() const { return stream_; }

    // Tells the file system that the output will be `bytes` long, so that it sets the room
    // aside at once rather than block by block as the writes come (much cheaper for a large
    // file). The file's size does not change; what was not written is given back when the
    // output is abandoned. Does nothing where the system has no such call.
    void reserve(unsigned long long bytes);

    // Tells the output that `bytes` more were handed to the stream. Where the output will
    // replace a file that stands at the destination (commit then waits until the bytes are on
    // the disk), each time about kWriteBehindBytes more came, the system is asked to start
    // writing what the stream holds so far, without waiting for it, so that commit has little
    // left to wait for (Linux; elsewhere it does nothing). Changes no byte and no result: a
    // failure shows again when the stream is written or committed.
    void writeBehind(unsigned long long bytes);
    static constexpr unsigned long long kWriteBehindBytes = 8ull << 20;

    // The destination as the user named it.
    const std::string& path() const { return path_; }

    // Whether the destination is standard output or not a regular file (its bytes are copied
    // out on commit).
    bool copiesOut() const { return copyOut_; }

    // Flushes and closes the stream and hands the bytes to the destination. Returns false with
    // a reason in `error` when any write failed; the destination is then as it was (a FIFO or
    // standard output may have received part of the bytes).
    bool commit(std::string* error);

    // Closes and removes the temporary file; the destination stays exactly as it was.
    void abandon();

#if defined(_WIN32)
    // For a writer that opens the file itself (a printer spooler): closes the stream and gives
    // the temporary file's full path, which commit then takes from that writer.
    std::string handOver();
#endif

private:
    std::string path_;     // as given
    std::string target_;   // where the bytes go: the resolved regular file, or the device
    std::string temp_;     // the temporary file's name, when it has one
    FILE* stream_ = nullptr;
    bool copyOut_ = false;
    bool toStdout_ = false;
    bool done_ = false;
    int targetFd_ = -1;    // the opened FIFO or device, or a copy of the descriptor (not Windows)
    int tempFd_ = -1;      // an unnamed temporary file (not Windows)
    bool unnamed_ = false; // the temporary file has no name yet (Linux O_TMPFILE)
    unsigned mode_ = 0;    // permissions for the new file (not Windows)
    unsigned long long behind_ = 0;  // bytes handed over since the last write-behind
    int replaces_ = -1;    // whether a file stands at the destination: -1 not yet asked
};

// Whether `output` names the file `input` names: the same file by device and inode (volume
// serial and file index on Windows), so hard and symbolic links count. "-" compares standard
// output, or as `input` the regular file standard input reads. False when either cannot be
// looked up.
bool outputIsInput(const std::string& input, const std::string& output);

#endif
