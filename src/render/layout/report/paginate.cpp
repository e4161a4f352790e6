// Report planning: word wrapping of free text, the height each block needs
// and the placing of blocks down the pages, with headings kept with what
// follows them and table headers repeated on continuation pages.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "render/layout/page.hpp"
#include "render/layout/report/frame.hpp"
#include "render/layout/report/report.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::report {

namespace {

constexpr std::size_t kMaxSourceLines = 2000;
constexpr std::size_t kMaxWordsPerLine = 5000;
// Most bytes of a text that are wrapped: the line and word caps alone would
// let one paragraph without spaces take eight bytes a byte while it is cut.
constexpr std::size_t kMaxWrappedBytes = 1 << 20;
// Words up to this many characters are first measured whole.
constexpr std::size_t kShortWordChars = 64;
// Blocks looked at ahead of a heading or a table header.
constexpr std::size_t kMaxKeepBlocks = 6;
// The least room a heading or table header keeps below itself.
constexpr double kMinKeepMm = 5.0;
constexpr double kSummaryPitchMm = 4.8;
constexpr double kParagraphPitchMm = 5.0;
constexpr double kSplitGapMm = 1.5;
constexpr double kParagraphSizePt = 9.0;

// The source lines of a text: split at line feeds (a carriage return right
// before one dropped with it), no line after a final line feed, none for an
// empty text, at most kMaxSourceLines.
std::vector<std::string_view> source_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < kMaxSourceLines) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// The words of a line, split at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t at = 0;
    while (at < line.size() && words.size() < kMaxWordsPerLine) {
        const base::text::Decoded d = base::text::decode_one(line.substr(at));
        const std::size_t len = std::max<std::size_t>(d.len, 1);
        const bool space = d.valid && base::text::is_white_space(d.cp);
        if (space && start != std::string_view::npos) {
            words.push_back(line.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
        at += len;
    }
    if (start != std::string_view::npos && words.size() < kMaxWordsPerLine)
        words.push_back(line.substr(start));
    return words;
}

// The byte end of each character of a word.
std::vector<std::size_t> char_ends(std::string_view word) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < word.size();) {
        at = std::min(at + std::max<std::size_t>(base::text::decode_one(word.substr(at)).len, 1),
                      word.size());
        ends.push_back(at);
    }
    return ends;
}

// How many of a word's first characters fit: `n` when the whole word fits,
// else the longest fitting prefix found by binary search (at least 1, even
// when one character does not fit). The search's upper end is found by
// doubling from 1 rather than starting at the whole word, so a very long
// word is measured a line's length at a time: O(L log L) a cut line instead
// of the word's full length.
template <class Prefix, class Fits>
std::size_t fitting_chars(std::size_t n, const Prefix& prefix, const Fits& fits) {
    if (n == 0) return 0;
    // Most words fit: one measurement. Longer ones are not measured whole
    // (that would make cutting a long word quadratic again).
    if (n <= kShortWordChars && fits(prefix(n))) return n;
    std::size_t lo = 1;
    std::size_t hi = 1;
    while (hi < n && fits(prefix(hi))) {
        lo = hi;
        hi *= 2;
    }
    if (hi >= n) {
        if (fits(prefix(n))) return n;
        hi = n;
    }
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (fits(prefix(mid)))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

bool is_keeper(const ReportBlock::Value& v) {
    return std::holds_alternative<ReportBlock::Heading>(v) ||
           std::holds_alternative<ReportBlock::HeaderRow>(v) ||
           std::holds_alternative<ReportBlock::SubHeaderRow>(v);
}

// The room a heading or table header at `index` keeps for what follows it.
double keep_with_next(const std::vector<ReportBlock>& blocks, std::size_t index, double cw,
                      double ch) {
    double sum = 0.0;
    for (std::size_t k = index + 1; k < blocks.size() && k - index <= kMaxKeepBlocks; ++k) {
        sum += std::min(block_height(blocks[k], cw, ch), ch / 2.0);
        if (!is_keeper(blocks[k].value)) break;
    }
    return std::max(sum, kMinKeepMm);
}

// The lines a split block lays out and their pitch.
struct SplitLines {
    std::vector<std::string> lines;
    double pitch = kSummaryPitchMm;
};

std::optional<SplitLines> split_lines(const ReportBlock& block, double cw) {
    if (const auto* s = std::get_if<ReportBlock::Summary>(&block.value))
        return SplitLines{s->lines, kSummaryPitchMm};
    if (const auto* a = std::get_if<ReportBlock::Attachments>(&block.value)) {
        SplitLines out;
        out.lines.reserve(a->names.size() + 1);
        out.lines.emplace_back(kAttachmentsHeading);
        out.lines.insert(out.lines.end(), a->names.begin(), a->names.end());
        return out;
    }
    if (const auto* p = std::get_if<ReportBlock::Paragraph>(&block.value))
        return SplitLines{wrap_text(p->text, cw, kParagraphSizePt), kParagraphPitchMm};
    return std::nullopt;
}

// The planner's state: the pages done, the page being filled and the table
// headers a continuation page repeats.
class Planner {
  public:
    Planner(const ReportContent& content)
        : content_(content), frame_(PageFrame::of(content.width_mm, content.height_mm)) {}

    std::vector<ReportPage> run() {
        const auto& blocks = content_.blocks;
        for (std::size_t i = 0; i < blocks.size() && !full(); ++i) place(i);
        if (!current_.empty() && !full()) complete();
        if (pages_.empty()) pages_.push_back(ReportPage{ReportPage::Blocks{}});
        return std::move(pages_);
    }

  private:
    bool full() const { return pages_.size() >= kMaxReportPages; }

    void complete() {
        pages_.push_back(ReportPage{ReportPage::Blocks{std::move(current_)}});
        current_.clear();
        y_ = kMarginMm;
    }

    void put(std::size_t block, double height, std::vector<std::string> lines = {}) {
        current_.push_back(PlacedBlock{std::move(lines), block, y_, height});
    }

    void place(std::size_t index) {
        const ReportBlock& block = content_.blocks[index];
        const double cw = frame_.cw;
        const double ch = frame_.ch;
        const double b = frame_.bottom;
        const auto& v = block.value;

        if (std::holds_alternative<ReportBlock::PageBreak>(v)) {
            if (!current_.empty()) complete();
            y_ = kMarginMm;
            return;
        }
        if (const auto* lp = std::get_if<ReportBlock::LayoutPage>(&v)) {
            if (!current_.empty()) complete();
            if (!full()) pages_.push_back(ReportPage{ReportPage::WholeLayout{lp->layout}});
            y_ = kMarginMm;
            return;
        }
        if (auto split = split_lines(block, cw)) {
            const double p = split->pitch;
            std::size_t next = 0;
            while (next < split->lines.size() && !full()) {
                // The lines that fit, bounded by those left while still a
                // double: a page of huge height holds more lines than a
                // size_t can count.
                const double room = std::floor((b - y_) / p);
                const double left = static_cast<double>(split->lines.size() - next);
                const double fit = std::min(room, left);
                if (!(fit >= 1.0)) {
                    y_ = kMarginMm;
                    if (!current_.empty()) complete();
                    continue;
                }
                const auto k = static_cast<std::size_t>(fit);
                std::vector<std::string> lines(
                    std::make_move_iterator(split->lines.begin() + next),
                    std::make_move_iterator(split->lines.begin() + next + k));
                const double height = static_cast<double>(k) * p;
                put(index, height, std::move(lines));
                y_ += height + kSplitGapMm;
                next += k;
            }
            return;
        }

        const double hb = block_height(block, cw, ch);
        const bool title_or_heading = std::holds_alternative<ReportBlock::Title>(v) ||
                                      std::holds_alternative<ReportBlock::Heading>(v);
        if (title_or_heading) {
            repeat_header_ = false;
            repeat_sub_header_ = false;
        } else if (std::holds_alternative<ReportBlock::HeaderRow>(v)) {
            header_ = index;
            repeat_header_ = true;
            repeat_sub_header_ = false;
        } else if (std::holds_alternative<ReportBlock::SubHeaderRow>(v)) {
            sub_header_ = index;
            repeat_sub_header_ = true;
        } else if (std::holds_alternative<ReportBlock::Row>(v)) {
            repeat_sub_header_ = false;
        }

        const bool keeps = title_or_heading || is_keeper(v);
        const double m = keeps ? keep_with_next(content_.blocks, index, cw, ch) : 0.0;
        if (y_ + hb + m > b && !current_.empty()) {
            complete();
            const bool row = std::holds_alternative<ReportBlock::Row>(v);
            const bool sub_row = std::holds_alternative<ReportBlock::SubRow>(v);
            const bool sub_header = std::holds_alternative<ReportBlock::SubHeaderRow>(v);
            if ((row || sub_row || sub_header) && repeat_header_) {
                const double h = block_height(content_.blocks[header_], cw, ch);
                put(header_, h);
                y_ += h;
                if (sub_row && repeat_sub_header_) {
                    const double hs = block_height(content_.blocks[sub_header_], cw, ch);
                    put(sub_header_, hs);
                    y_ += hs;
                }
            }
        }
        put(index, hb);
        y_ += hb;
    }

    const ReportContent& content_;
    PageFrame frame_;
    std::vector<ReportPage> pages_;
    std::vector<PlacedBlock> current_;
    double y_ = kMarginMm;
    std::size_t header_ = 0;
    bool repeat_header_ = false;
    std::size_t sub_header_ = 0;
    bool repeat_sub_header_ = false;
};

}  // namespace

double page_side_mm(double mm) {
    // Clamping alone would keep a NaN.
    return std::clamp(std::isfinite(mm) ? mm : kMinPageSideMm, kMinPageSideMm, kMaxPageSideMm);
}

PageFrame PageFrame::of(double width_mm, double height_mm) {
    // The sides as the drawing takes them, so nothing is planned off the
    // drawn page.
    width_mm = page_side_mm(width_mm);
    height_mm = page_side_mm(height_mm);
    PageFrame f;
    f.cw = std::max(width_mm - 2.0 * kMarginMm, 10.0);
    f.bottom = std::max(height_mm - kMarginMm - kFooterBandMm, kLeastBottomMm);
    f.ch = f.bottom - kMarginMm;
    return f;
}

std::vector<std::string> wrap_text(std::string_view text, double max_width_mm,
                                   const WidthMeasure& measure) {
    const auto fits = [&](std::string_view s) {
        return static_cast<double>(measure(s)) * layout::kMmPerPx <= max_width_mm;
    };
    std::vector<std::string> out;
    for (const std::string_view source :
         source_lines(base::text::cut_at_char_boundary(text, kMaxWrappedBytes))) {
        std::string current;
        for (std::string_view word : words_of(source)) {
            // An overlong word loses its longest fitting prefix, line by
            // line, until the rest fits or is one character.
            const std::vector<std::size_t> ends = char_ends(word);
            std::size_t start = 0;  // characters already cut off
            for (;;) {
                const std::size_t left = ends.size() - start;
                const std::size_t taken = start == 0 ? 0 : ends[start - 1];
                const auto prefix = [&](std::size_t chars) {
                    return word.substr(taken, ends[start + chars - 1] - taken);
                };
                const std::size_t fit = fitting_chars(left, prefix, fits);
                if (fit >= left || left < 2) break;
                if (!current.empty()) out.push_back(std::move(current));
                current.clear();
                out.emplace_back(prefix(fit));
                start += fit;
            }
            if (start > 0) word.remove_prefix(ends[start - 1]);
            if (current.empty()) {
                current.assign(word);
                continue;
            }
            std::string candidate = current;
            candidate.push_back(' ');
            candidate += word;
            if (fits(candidate)) {
                current = std::move(candidate);
            } else {
                out.push_back(std::move(current));
                current.assign(word);
            }
        }
        out.push_back(std::move(current));
    }
    return out;
}

std::vector<std::string> wrap_text(std::string_view text, double max_width_mm, double size_pt) {
    const auto size = static_cast<float>(size_pt);
    return wrap_text(text, max_width_mm,
                     [size](std::string_view s) { return text::width_cached(s, size, 0); });
}

double block_height(const ReportBlock& block, double cw, double ch) {
    struct Heights {
        double cw, ch;
        double operator()(const ReportBlock::Title&) const { return 11.0; }
        double operator()(const ReportBlock::Heading& h) const { return h.level == 0 ? 8.0 : 7.0; }
        double operator()(const ReportBlock::HeaderRow&) const { return 5.5; }
        double operator()(const ReportBlock::Row&) const { return 5.0; }
        double operator()(const ReportBlock::SubHeaderRow&) const { return 4.6; }
        double operator()(const ReportBlock::SubRow&) const { return 4.4; }
        double operator()(const ReportBlock::Summary& s) const {
            return kSummaryPitchMm * static_cast<double>(std::max<std::size_t>(s.lines.size(), 1)) +
                   kSplitGapMm;
        }
        double operator()(const ReportBlock::Picture& p) const {
            const PictureBox box = PictureBox::of(p.width, p.height, cw, ch);
            return box.height_mm + 3.0;
        }
        double operator()(const ReportBlock::Attachments& a) const {
            return kSummaryPitchMm *
                   static_cast<double>(std::max<std::size_t>(a.names.size(), 1) + 1);
        }
        double operator()(const ReportBlock::Chart& c) const {
            return kChartTitleMm +
                   kChartRowMm * static_cast<double>(chart_rows(c.bars.size(), ch)) + kChartBelowMm;
        }
        double operator()(const ReportBlock::Paragraph&) const { return kParagraphPitchMm; }
        double operator()(const ReportBlock::PageBreak&) const { return 0.0; }
        double operator()(const ReportBlock::LayoutPage&) const { return 0.0; }
    };
    return std::visit(Heights{cw, ch}, block.value);
}

std::size_t chart_rows(std::size_t bars, double ch) {
    const std::size_t wanted = bars == 0 ? 1 : std::min(bars, kMaxChartBars);
    const double room = std::floor((ch - kChartTitleMm - kChartBelowMm) / kChartRowMm);
    const std::size_t fit = room >= 1.0 ? static_cast<std::size_t>(std::min(room, 1e9)) : 1;
    return std::min(wanted, fit);
}

PictureBox PictureBox::of(std::uint32_t width_px, std::uint32_t height_px, double cw, double ch) {
    const double pw = std::max<double>(width_px, 1.0);
    const double ph = std::max<double>(height_px, 1.0);
    const double bw = std::max(0.6 * cw, 10.0);
    const double bh = std::max(std::min(ch - 4.0, 70.0), 5.0);
    const double k = std::min(bw / pw, bh / ph);
    return PictureBox{k * pw, k * ph};
}

std::vector<ReportPage> paginate(const ReportContent& content) {
    return Planner(content).run();
}

std::vector<std::string> bullet_lines(const std::optional<std::string>& first,
                                      std::span<const std::string> items) {
    std::vector<std::string> out;
    out.reserve(items.size() + (first ? 1 : 0));
    if (first) out.push_back(*first);
    for (const std::string& item : items) out.push_back("\u2022 " + item);
    return out;
}

}  // namespace orvella::render::report
