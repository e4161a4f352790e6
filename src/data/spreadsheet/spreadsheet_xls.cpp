// The older binary workbook format, read through libfreexl. The library reads
// from a path only, so the bytes go to a private temporary file first, and it
// runs in a child process (see read_isolated).
#include <freexl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/text.hpp"
#include "data/spreadsheet/spreadsheet_internal.hpp"

namespace orvella::data::spreadsheet {

namespace {

using base::fail;
using base::Result;

// Owns one file on disk, from the moment write creates it until the object is destroyed. XlsBook
// keeps it as a member because every read_cells call opens the path again in a new child process.
class TempFile {
  public:
    ~TempFile() {
        // An empty path means no file was ever created, so there is nothing to remove.
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Result<void> write(std::span<const std::uint8_t> bytes) {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        // A failed lookup of the temporary folder is not an error yet; if /tmp does not work
        // either, mkstemp below reports it.
        if (ec) dir = "/tmp";
        std::string pattern = (dir / "orvella-xls-XXXXXX").string();
        // mkstemp replaces the six X in place, so the pattern has to be a writable string, and it
        // holds the real name afterwards.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return fail("cannot create a temporary file");
        // Set before the first byte is written, so that the destructor also removes a half-written
        // file after a failed write.
        path_ = pattern;
        std::size_t done = 0;
        // One write call may accept fewer bytes than offered. With 10000 bytes and a first call
        // that takes 4096, the second starts at offset 4096 and offers the remaining 5904.
        while (done < bytes.size()) {
            const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
            // Zero counts as a failure too; going on without progress could loop forever.
            if (n <= 0) {
                ::close(fd);
                return fail("cannot write a temporary file");
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return {};
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The library's status codes in words.
std::string status_words(int rc) {
    switch (rc) {
        case FREEXL_INSUFFICIENT_MEMORY:
            return "it needs more memory than there is";
        case FREEXL_INVALID_CFBF_HEADER:
            return "its compound-file header is damaged";
        case FREEXL_CFBF_READ_ERROR:
        case FREEXL_CFBF_SEEK_ERROR:
            return "it is cut short or damaged";
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return "it is not a compound file";
        case FREEXL_CFBF_INVALID_SECTOR_SIZE:
            return "its compound-file sector size is invalid";
        case FREEXL_CFBF_EMPTY_FAT_CHAIN:
        case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
        case FREEXL_INVALID_MINI_STREAM:
        case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
            return "its compound-file sector chains are damaged";
        case FREEXL_BIFF_INVALID_BOF:
            return "its workbook stream does not start like one";
        case FREEXL_BIFF_INVALID_SST:
            return "its shared-string table is damaged";
        case FREEXL_BIFF_ILLEGAL_SST_INDEX:
            return "a cell names a shared string that does not exist";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "it holds no workbook stream";
        case FREEXL_INVALID_CHARACTER:
            return "it holds text that cannot be converted";
        case FREEXL_UNSUPPORTED_CHARSET:
            return "its character set is not supported";
        case FREEXL_CRAFTED_FILE:
            return "it is damaged beyond reading";
        // A code without words of its own still reaches the message as its number.
        default:
            return "error " + std::to_string(rc);
    }
}

// The sheet names one run of the library gives; the cells of one sheet, when
// asked, go straight into the caller's SheetCells.
struct XlsRead {
    std::vector<std::string> names;
};

// Copies the number in the machine's own byte order. That is enough because Stream reads it back
// in the same program on the same machine.
void put_u32(std::string& out, std::uint32_t v) {
    out.append(reinterpret_cast<const char*>(&v), 4);
}
// The length goes first, so the text may hold any byte, and an empty text is simply four zero
// bytes.
void put_text(std::string& out, std::string_view t) {
    put_u32(out, static_cast<std::uint32_t>(t.size()));
    out.append(t);
}

// Runs in the reading process. Status byte 0 with the names and cells, or 1
// (error) / 2 (area guard) with a message. `input_bytes` is the workbook's
// size, which the memory limits follow.
std::string read_with_library(const std::string& path, std::uint64_t input_bytes,
                              std::optional<std::size_t> sheet) {
    // Builds a fresh reply instead of adding to `out`, so an error found halfway through the cells
    // drops the names and cells gathered so far.
    auto failure = [](char status, std::string_view message) {
        std::string out(1, status);
        put_text(out, message);
        return out;
    };
    const void* handle = nullptr;
    const int rc = freexl_open(path.c_str(), &handle);
    if (rc != FREEXL_OK)
        return failure(1, "not a readable Excel 97-2003 workbook (" + status_words(rc) + ")");
    // Closes the handle on every return below, the early failures included.
    struct Closer {
        const void* h;
        ~Closer() { freexl_close(h); }
    } closer{handle};
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
        info == FREEXL_BIFF_OBFUSCATED)
        return failure(1, "the workbook is password-protected");
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
        return failure(1, "the sheet list cannot be read");
    std::vector<std::string> names;
    // At most 10000 names are listed, which also keeps the index within the unsigned short the
    // library takes.
    for (unsigned int i = 0; i < count && i < 10000; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) != FREEXL_OK ||
            !name)
            return failure(1, "the sheet list cannot be read");
        // Copies the name, since the library's pointer must not be used once Closer has closed the
        // handle.
        names.emplace_back(name);
    }
    // The success reply is a zero byte, the number of names, the names, and then the cells up to
    // the end. read_isolated takes it apart in the same order, so the two have to change together.
    std::string out(1, '\0');
    put_u32(out, static_cast<std::uint32_t>(names.size()));
    for (const auto& n : names) put_text(out, n);
    // Without a sheet the caller wants the names alone, and the reply ends here.
    if (!sheet) return out;
    if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(*sheet)) != FREEXL_OK)
        return failure(1, "the sheet cannot be selected");
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK)
        return failure(1, "the sheet's size cannot be read");
    // Widened to 64 bits before multiplying. In 32 bits, 70000 rows × 65535 columns would wrap
    // from 4587450000 to 292482704 and could slip under the limit.
    if (std::uint64_t{rows} * cols > kMaxSheetCells)
        return failure(2, "sheet '" + base::text::quoted_prefix(names[*sheet]) +
                              "' is too large (" + std::to_string(rows) + " × " +
                              std::to_string(cols) + " cells)");
    // Runs before the loop, so a sheet whose size does not fit the workbook's own size is refused
    // before any cell text is copied.
    if (auto e = table_cells_error(rows, cols, input_bytes)) return failure(1, *e);
    // Every cell naming a shared string gets a copy of it.
    CopiedTextBudget budget(input_bytes);
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v{};
            // A cell the library cannot give leaves no record in the reply; the rest of the sheet
            // is still read.
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
            char kind = 0;
            std::string payload;
            switch (v.type) {
                case FREEXL_CELL_INT: {
                    kind = 'i';
                    // Widened to 64 bits because the parent takes exactly 8 bytes after an 'i'. A
                    // payload of another length would shift every record behind it.
                    const std::int64_t i = v.value.int_value;
                    payload.assign(reinterpret_cast<const char*>(&i), 8);
                    break;
                }
                case FREEXL_CELL_DOUBLE:
                    kind = 'f';
                    payload.assign(reinterpret_cast<const char*>(&v.value.double_value), 8);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT: {
                    kind = 't';
                    const std::string_view text = v.value.text_value ? v.value.text_value : "";
                    // Only shared strings are charged, since they can multiply: 1000 bytes named
                    // by 5000 cells become 5000000 bytes in the reply. The charge comes before the
                    // copy, so the string that breaks the budget is not added.
                    if (v.type == FREEXL_CELL_SST_TEXT && !budget.charge(text.size()))
                        return failure(1, budget.error());
                    put_text(payload, text);
                    break;
                }
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    kind = 'd';
                    put_text(payload, v.value.text_value ? v.value.text_value : "");
                    break;
                // Empty cells and unknown types send nothing. The `continue` belongs to the column
                // loop, so the record below is skipped as well.
                default:
                    continue;
            }
            // A cell record is its kind, row, column and payload. The kind alone tells the parent
            // how long the payload is: 8 bytes for 'i' and 'f', a length and text for 't' and 'd'.
            out.push_back(kind);
            put_u32(out, r);
            put_u32(out, c);
            out += payload;
        }
    }
    return out;
}

// A cursor over the child's reply. It holds a view, so the string behind it must outlive it. The
// position never passes the end, which keeps the subtraction `s_.size() - pos_` from wrapping.
class Stream {
  public:
    explicit Stream(std::string_view s) : s_(s) {}
    bool u32(std::uint32_t& v) { return take(&v, 4); }
    bool text(std::string& t) {
        std::uint32_t n = 0;
        // Compares the length with the bytes left rather than adding it to the position, so a huge
        // length is refused without any overflow.
        if (!u32(n) || n > s_.size() - pos_) return false;
        t.assign(s_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    bool take(void* p, std::size_t n) {
        if (n > s_.size() - pos_) return false;
        // Copied bytewise because numbers in the reply follow texts of any length and need not be
        // aligned.
        std::memcpy(p, s_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool done() const { return pos_ == s_.size(); }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// The library has memory faults on damaged files, so it runs in a child
// process: a crash there becomes an error here instead of ending the program.
Result<XlsRead> read_isolated(const std::string& path, std::uint64_t input_bytes,
                              std::optional<std::size_t> sheet, SheetCells* out) {
    int fds[2];
    if (::pipe(fds) != 0) return fail("cannot start the workbook reader");
    // The child works on its own copy of the memory, so nothing it changes is seen by the parent.
    // That is why names and cells travel through the pipe and `out` is filled further down, in the
    // parent.
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return fail("cannot start the workbook reader");
    }
    if (pid == 0) {
        ::close(fds[0]);
        const std::string sent = read_with_library(path, input_bytes, sheet);
        std::size_t done = 0;
        while (done < sent.size()) {
            const auto n = ::write(fds[1], sent.data() + done, sent.size() - done);
            // _exit ends the child without running destructors. A normal return or exit could run
            // the parent's cleanup a second time, such as removing the temporary workbook.
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string data;
    char buf[65536];
    // Reads until the end of the pipe, which comes only when every write end is closed; the parent
    // therefore closes its own copy first. Reading also has to come before waitpid, because a
    // child with a reply larger than the pipe's buffer blocks until someone reads.
    while (true) {
        const auto n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The cell list carries no count, so a reply cut off between two records would look complete.
    // The exit status tells them apart: zero is reached only after the whole reply was written.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || data.empty())
        return fail("the workbook is damaged (its reader stopped)");
    Stream in(data);
    char code = 0;
    in.take(&code, 1);
    XlsRead read;
    if (code != 0) {
        std::string message;
        if (!in.text(message)) return fail("the workbook is damaged (its reader stopped)");
        // Marks the area guard apart from other errors, so the caller can tell a sheet that is too
        // large from a damaged one.
        if (code == 2 && out) out->guard_failed = true;
        return fail(message);
    }
    std::uint32_t count = 0;
    if (!in.u32(count)) return fail("the workbook is damaged (its reader stopped)");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!in.text(name)) return fail("the workbook is damaged (its reader stopped)");
        read.names.push_back(std::move(name));
    }
    // The cells run to the end of the reply, so an empty sheet passes through here without a turn.
    while (!in.done()) {
        char kind = 0;
        std::uint32_t r = 0, c = 0;
        if (!in.take(&kind, 1) || !in.u32(r) || !in.u32(c))
            return fail("the workbook is damaged (its reader stopped)");
        Cell cell;
        bool ok = true;
        if (kind == 'i') {
            std::int64_t v = 0;
            ok = in.take(&v, 8);
            cell = Cell::of_int(v);
        } else if (kind == 'f') {
            double v = 0;
            ok = in.take(&v, 8);
            cell = Cell::of_float(v);
        } else {
            std::string t;
            ok = in.text(t);
            // Dates arrive as text from the library and stay text here, but under their own cell
            // kind.
            cell = kind == 't' ? Cell::of_text(std::move(t)) : Cell::of_date_text(std::move(t));
        }
        // A caller that passed no SheetCells asked for names alone, so a cell in the reply is an
        // error then.
        if (!ok || !out) return fail("the workbook is damaged (its reader stopped)");
        if (auto added = out->add(r, c, std::move(cell)); !added) return fail(added.error());
    }
    return read;
}

// Keeps the temporary file and the sheet names, not the library's handle, which lives and dies in
// a child. Each read of a sheet therefore opens the workbook afresh.
class XlsBook : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(std::span<const std::uint8_t> bytes) {
        auto book = std::make_unique<XlsBook>();
        if (auto ok = book->file_.write(bytes); !ok) return fail(ok.error());
        // Asks for no sheet, so opening costs the names alone, yet a password or a damaged file is
        // already reported here.
        auto read = read_isolated(book->file_.path(), bytes.size(), std::nullopt, nullptr);
        if (!read) return fail(read.error());
        book->names_ = std::move(read->names);
        return std::unique_ptr<Workbook>(std::move(book));
    }

    BookFormat format() const override { return BookFormat::Xls; }
    const std::vector<std::string>& sheet_names() const override { return names_; }

    // The child converts the sheet and the parent puts its cells into `out` one by one, so after
    // an error `out` may already hold some of them.
    Result<void> read_cells(std::size_t index, SheetCells& out) override {
        auto read = read_isolated(file_.path(), out.input_bytes(), index, &out);
        if (!read) return fail(read.error());
        if (read->names.size() <= index) return fail("the sheet cannot be selected");
        return {};
    }

  private:
    TempFile file_;
    std::vector<std::string> names_;
};

}  // namespace

// The bytes are needed during this call only, since the book works from its file copy.
Result<std::unique_ptr<Workbook>> open_xls(std::span<const std::uint8_t> bytes) {
    return XlsBook::open(bytes);
}

}  // namespace orvella::data::spreadsheet
