// A CSV text read on worker threads, with the table, the messages and the
// callbacks of the sequential parse: parseCsvV2Full's for the full table,
// parseCsvOneLang's for the single-language one.
//
// The rows are found first, by a scan of the text's quotes and line ends cut
// into ranges on the workers (the rows count_rows counts). Workers then read
// chunks of rows on their own: each key and its hash, each wanted value
// copied into the worker's own text pages (so the copies and the page faults
// of their pages are spread over the threads), each message about the
// text's form kept. Meanwhile the calling thread takes the chunks in file
// order as they are done: it logs a row's key messages, registers its key
// as the sequential parse does, and logs the row's value messages. At the
// end the workers' pages become pages of the table's heap (`fullTexts`, or
// `texts` for the single language) and the rows' entries are pointed at the
// values already in place.
//
// A row's reading depends only on where the row starts, so the result is the
// sequential one as long as every row's reading ends where the scan said it
// does. A quote inside an unquoted field can make the two disagree; from the
// first row where they do, the sequential parse reads the rest. It also
// reads the single-language rows it ends with an error: one that ends
// before its value's field, or in quotes.
#include "locTable.h"

#include "locCsvScan.h"

#include <memory/kvl_memBase.h>

#include <atomic>
#include <stdint.h>
#include <thread>

namespace
{
using namespace loc_csv;

constexpr uint32_t NO_TEXT = UINT32_MAX;
// Rows ahead whose keys' map slots are fetched while a row is registered:
// the maps are far larger than the caches.
constexpr uint32_t REGISTER_LOOKAHEAD = 8;

struct RowSpan
{
  const char *start, *end; // end: the row's line end, or the text's end
};

// Texts of one worker in pages of the heap's page size (a longer text gets a
// page of its own), named as PagedStringHeap names texts: page index shifted
// by the heap's maximum shift, plus the offset; indexes count from 0 here.
class WorkerTexts
{
public:
  explicit WorkerTexts(uint8_t page_shift) : shift(page_shift) {}
  WorkerTexts(const WorkerTexts &) = delete;
  WorkerTexts &operator=(const WorkerTexts &) = delete;
  ~WorkerTexts()
  {
    for (Page &pg : pages)
      default_allocator->free(pg.data);
  }

  // Room for len bytes and a terminator; the text's id goes to `id`.
  char *alloc(size_t len, uint32_t &id)
  {
    if (pages.empty() || pages.back().size - pages.back().used < len + 1)
    {
      const uint32_t size = std::max(uint32_t(len + 1), 1u << shift);
      pages.push_back({static_cast<char *>(default_allocator->alloc(size)), size, 0});
    }
    Page &pg = pages.back();
    id = (uint32_t(pages.size() - 1) << shift) + pg.used;
    char *text = pg.data + pg.used;
    pg.used += uint32_t(len + 1);
    return text;
  }

  // Makes the pages the next pages of `heap`; what to add to this worker's
  // ids to get their ids there.
  uint32_t handTo(PagedStringHeap &heap)
  {
    uint32_t first = 0;
    for (size_t i = 0; i < pages.size(); i++)
    {
      heap.setPage(pages[i].size, pages[i].data);
      if (i == 0)
        first = heap.retiredCount();
    }
    pages.clear();
    return first << shift;
  }

private:
  struct Page
  {
    char *data;
    uint32_t size, used;
  };
  std::vector<Page> pages;
  uint8_t shift;
};

// The text from `from` on cut into ranges, one per worker thread, for
// finding its rows: first each range's quotes are counted, which gives the
// quote state at each range's start, then each range's row ends are
// collected. A line end outside quotes ends a row, but a LF right after a CR
// belongs to the CR's row end: the rows count_rows counts.
class RowScan
{
public:
  RowScan(const CsvText &text, const char *from, size_t parts) : t(text), from(from), ranges(parts)
  {
    const size_t bytes = size_t(t.end - from);
    for (size_t i = 0; i < parts; i++)
      ranges[i].begin = from + bytes * i / parts;
  }

  std::vector<RowSpan> spans()
  {
    run([](Range &r, const char *end) { r.oddQuotes = odd_quotes(r.begin, end); });
    bool inside = false;
    for (Range &r : ranges)
    {
      r.startsInside = inside;
      inside ^= r.oddQuotes;
    }
    run([this](Range &r, const char *end) { collect_row_ends(r, end); });
    size_t ends = 0;
    for (const Range &r : ranges)
      ends += r.rowEnds.size();
    std::vector<RowSpan> rows;
    rows.reserve(ends + 1);
    const char *start = from;
    for (const Range &r : ranges)
      for (const char *end : r.rowEnds)
      {
        rows.push_back({start, end});
        start = end + (*end == '\r' && end + 1 < t.end && end[1] == '\n' ? 2 : 1);
      }
    if (start < t.end)
      rows.push_back({start, t.end});
    return rows;
  }

private:
  struct Range
  {
    const char *begin;
    bool oddQuotes = false, startsInside = false;
    std::vector<const char *> rowEnds;
  };
  const CsvText &t;
  const char *from;
  std::vector<Range> ranges;

  template <class F>
  void run(F step)
  {
    std::atomic<size_t> next{0};
    loc_run_on_threads(ranges.size() - 1, [&] {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < ranges.size();)
        step(ranges[i], i + 1 < ranges.size() ? ranges[i + 1].begin : t.end);
    });
  }

  // Whether [p, end) holds an odd number of quotes: each byte lane of `acc`
  // flips at every quote it sees.
  static bool odd_quotes(const char *p, const char *end)
  {
    typedef uint8_t Bytes16 __attribute__((vector_size(16)));
    Bytes16 acc{};
    for (; end - p >= 16; p += 16)
    {
      Bytes16 w;
      memcpy(&w, p, 16);
      acc ^= Bytes16(w == uint8_t('"'));
    }
    uint8_t odd = 0;
    for (int i = 0; i < 16; i++)
      odd ^= acc[i];
    for (; p < end; p++)
      odd ^= *p == '"' ? 1 : 0;
    return odd & 1;
  }

  void collect_row_ends(Range &r, const char *end) const
  {
    auto add = [&](const char *c) {
      if (!(*c == '\n' && c > from && c[-1] == '\r'))
        r.rowEnds.push_back(c);
    };
    const char *p = r.begin;
    uint64_t inside = r.startsInside ? ~0ull : 0; // all ones when a block starts inside quotes
    for (; end - p >= 64; p += 64)
    {
      const uint64_t in_quotes = prefix_xor(byte_mask64<'"'>(p)) ^ inside;
      for (uint64_t ends = byte_mask64<'\r', '\n'>(p) & ~in_quotes; ends; ends &= ends - 1)
        add(p + __builtin_ctzll(ends));
      inside = uint64_t(int64_t(in_quotes) >> 63);
    }
    for (bool quoted = inside != 0; p < end; p++)
      if (*p == '"')
        quoted = !quoted;
      else if (!quoted && is_line_end(*p))
        add(p);
  }
};

struct RowRead
{
  uint64_t keyHash;
  uint32_t keyAt;    // in Chunk::keys
  int keyLen;        // 0: no key, -1: too long to use
  uint32_t keyNotes; // the row's key messages end here in Chunk::notes
  uint32_t notesEnd; // and its value messages here
  int tableRow;      // the key's row in the table, -1 for none (set in file order)
};

// A range of rows read by one worker.
struct Chunk
{
  uint32_t first = 0, end = 0;
  uint32_t worker = 0;
  std::vector<RowRead> rows;
  std::vector<char> keys;
  std::vector<uint32_t> texts; // (row - first) * languages + lang: the worker's text id, or NO_TEXT
  std::vector<FormNote> notes;
  // Rows read as the sequential parse reads them: all of them, or those
  // before the first whose reading did not end where the scan said.
  uint32_t rowsRead = 0;
  bool openQuote = false; // the text ends inside the last row's quotes
  std::atomic<bool> done{false};
};

struct ReadColumns
{
  int last;              // the last column read
  std::vector<int> lang; // column -> language, or -1
  uint32_t count;        // languages
  bool full;             // the full table, else the single-language one
};

void read_chunk(const CsvText &t, const std::vector<RowSpan> &spans, const ReadColumns &cols, Chunk &c,
  WorkerTexts &texts)
{
  std::vector<char> scratch;
  char key[LOC_MAX_KEY_LEN + 1];
  const FormNotes notes{&c.notes};
  c.rows.resize(c.end - c.first);
  c.texts.assign(size_t(c.end - c.first) * cols.count, NO_TEXT);
  for (uint32_t i = c.first; i < c.end; i++)
  {
    const char *p = spans[i].start;
    RowRead &r = c.rows[i - c.first];
    r.keyLen = read_key(t, p, key, scratch, notes);
    r.keyAt = uint32_t(c.keys.size());
    r.keyNotes = uint32_t(c.notes.size());
    if (r.keyLen > 0)
    {
      c.keys.insert(c.keys.end(), key, key + r.keyLen + 1);
      r.keyHash = loc_key_hash(key, size_t(r.keyLen));
    }
    uint32_t *ids = &c.texts[size_t(i - c.first) * cols.count];
    for (int column = 0; column <= cols.last; column++)
    {
      // parseCsvOneLang's "unexpected end in row": the text ends after the
      // key or before a column ahead of the value's.
      if (!cols.full && p >= t.end && (column == 0 || column < cols.last))
        return;
      skip_separator(t, p);
      const int lang = cols.lang[column];
      if (r.keyLen <= 0 || lang < 0)
      {
        skip_field(t, p);
        continue;
      }
      const FieldText f = read_field(t, p, scratch);
      report_form(t, f, notes);
      char *text = texts.alloc(size_t(f.size), ids[lang]);
      memcpy(text, f.data, size_t(f.size));
      text[f.size] = 0;
    }
    r.notesEnd = uint32_t(c.notes.size());
    // Quotes are left open only by what follows the fields read: an open
    // quote in a field read runs that field to the text's end.
    c.openQuote = !find_row_end(t, p);
    if (p != spans[i].end || (!cols.full && c.openQuote))
      return;
    c.rowsRead++;
  }
}

// A chunk's rows in file order, as the sequential parse meets them: their
// messages and their keys' registration. `last_line` receives, for each
// row of the full table, the last line of the text that has it: that line's
// values are the row's.
void register_rows(const CsvText &t, Chunk &c, bool full, LocTableParserCB &cb, std::vector<uint32_t> &last_line)
{
  uint32_t note = 0;
  for (uint32_t i = 0; i < c.rowsRead; i++)
  {
    if (i + REGISTER_LOOKAHEAD < c.rowsRead && c.rows[i + REGISTER_LOOKAHEAD].keyLen > 0)
      cb.prefetchRow(c.rows[i + REGISTER_LOOKAHEAD].keyHash, full);
    RowRead &r = c.rows[i];
    for (; note < r.keyNotes; note++)
      log_form_note(t, c.notes[note]);
    r.tableRow = r.keyLen > 0 ? cb.keyRow(c.keys.data() + r.keyAt, size_t(r.keyLen), r.keyHash, full) : -1;
    if (full && r.tableRow >= 0)
      last_line[size_t(r.tableRow)] = c.first + i;
    for (; note < r.notesEnd; note++)
      log_form_note(t, c.notes[note]);
  }
}

// Points the registered rows' full-table entries at their values (text ids
// of the worker plus `id_offset`); each table row is written by its last
// line only, so chunks can be done on any thread.
void place_full_values(const Chunk &c, const std::vector<uint32_t> &last_line, uint32_t id_offset, uint32_t languages,
  LocTableParserCB &cb)
{
  for (uint32_t i = 0; i < c.rowsRead; i++)
  {
    const int row = c.rows[i].tableRow;
    if (row < 0 || last_line[size_t(row)] != c.first + i)
      continue;
    const uint32_t *ids = &c.texts[size_t(i) * languages];
    for (uint32_t lang = 0; lang < languages; lang++)
      if (ids[lang] != NO_TEXT)
        cb.setFullText(row, int(lang), ids[lang] + id_offset);
  }
}
// One parse: the text's rows in chunks, read on the workers into their own
// texts, registered by the calling thread in file order.
class ParallelParse
{
public:
  ParallelParse(const CsvText &text, const ReadColumns &columns, std::vector<RowSpan> &&row_spans,
    uint32_t chunk_rows, LocTableParserCB &callback) :
    t(text), cols(columns), spans(std::move(row_spans)), cb(callback)
  {
    const uint32_t rows = uint32_t(spans.size());
    chunks = std::vector<Chunk>((rows + chunk_rows - 1) / chunk_rows);
    for (uint32_t k = 0; k < chunks.size(); k++)
    {
      chunks[k].first = k * chunk_rows;
      chunks[k].end = std::min(rows, chunks[k].first + chunk_rows);
    }
    texts.resize(std::min<size_t>(chunks.size(), loc_worker_threads()));
  }

  // Reads the chunks on the workers while the calling thread registers them
  // in file order; the rows done: all, or those before the first misread.
  uint32_t readAndRegister()
  {
    if (cols.full)
      lastLine.assign(cb.target().mapFull.size() + spans.size(), 0);
    const std::thread::id caller = std::this_thread::get_id();
    loc_run_on_threads(texts.size() - 1, [&] {
      const uint32_t w = nextWorker.fetch_add(1, std::memory_order_relaxed);
      texts[w] = std::make_unique<WorkerTexts>(heap().getMaxShift());
      if (std::this_thread::get_id() == caller)
        registerAll(w);
      else
        while (readNext(w))
          ;
    });
    const Chunk &last = chunks[registered - 1];
    return last.first + last.rowsRead;
  }

  // Makes the workers' texts texts of the table and points the registered
  // rows' entries at them.
  void placeValues()
  {
    std::vector<uint32_t> id_offsets(texts.size());
    PagedStringHeap &target = cols.full ? cb.target().startFullTexts() : heap();
    for (size_t w = 0; w < texts.size(); w++)
      if (texts[w])
        id_offsets[w] = texts[w]->handTo(target);
    // Nothing is written over the last page handed over.
    target.setPage(0, nullptr);
    if (!cols.full)
    {
      // The map is filled here, in file order: a key's last line wins.
      for (uint32_t k = 0; k < registered; k++)
        for (uint32_t i = 0; i < chunks[k].rowsRead; i++)
          if (chunks[k].texts[i] != NO_TEXT)
            cb.setText(chunks[k].rows[i].tableRow, chunks[k].texts[i] + id_offsets[chunks[k].worker]);
      return;
    }
    std::atomic<uint32_t> next{0};
    loc_run_on_threads(texts.size() - 1, [&] {
      for (uint32_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < registered;)
        place_full_values(chunks[k], lastLine, id_offsets[chunks[k].worker], cols.count, cb);
    });
  }

  const std::vector<RowSpan> &rowSpans() const { return spans; }

private:
  const CsvText &t;
  const ReadColumns &cols;
  const std::vector<RowSpan> spans;
  LocTableParserCB &cb;
  std::vector<Chunk> chunks;
  std::vector<std::unique_ptr<WorkerTexts>> texts; // one per worker thread
  std::vector<uint32_t> lastLine; // see register_rows
  std::atomic<uint32_t> nextWorker{0}, nextChunk{0};
  std::atomic<bool> misread{false};
  uint32_t registered = 0; // chunks registered, the last one maybe in part

  // The table's heap the values go to.
  PagedStringHeap &heap() const { return cols.full ? cb.target().fullTexts : cb.target().texts; }

  // Reads the first chunk nobody has taken; false when none is left.
  bool readNext(uint32_t w)
  {
    const uint32_t k = misread ? uint32_t(chunks.size()) : nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (k >= chunks.size())
      return false;
    Chunk &c = chunks[k];
    c.worker = w;
    read_chunk(t, spans, cols, c, *texts[w]);
    if (c.rowsRead < c.end - c.first)
      misread = true;
    c.done.store(true, std::memory_order_release);
    return true;
  }

  // The calling thread's part: each chunk registered as soon as it is read,
  // chunks read here while the next one is not there yet.
  void registerAll(uint32_t w)
  {
    for (Chunk &c : chunks)
    {
      while (!c.done.load(std::memory_order_acquire))
        if (!readNext(w))
          std::this_thread::yield();
      register_rows(t, c, cols.full, cb, lastLine);
      registered++;
      if (c.rowsRead < c.end - c.first)
        return;
    }
    if (chunks.back().openQuote)
      logerr("Non-paired quotation marks in csv file %s", loc_csv_file_name.c_str());
  }
};

struct WorkersDone
{
  uint32_t rows, done; // the text's rows; those done: all, or those before the first left
  const char *rest;    // where the first row left starts, when done < rows
};

// The text's rows from `p` on, past the header, found and read by a parse
// on the workers, up to the first row the sequential parse has to read.
WorkersDone parse_on_workers(const CsvText &t, const char *p, const ReadColumns &cols, int chunk_rows,
  LocTableParserCB &cb)
{
  ParallelParse parse(t, cols, RowScan(t, p, std::min<size_t>(loc_worker_threads(), size_t(t.end - p))).spans(),
    uint32_t(std::max(chunk_rows, 1)), cb);
  const uint32_t rows = uint32_t(parse.rowSpans().size());
  if (cols.full)
    cb.reserveRows(int(rows));
  else
    cb.reserveOneLangRows(int(rows));
  const uint32_t done = parse.readAndRegister();
  parse.placeValues();
  return {rows, done, done < rows ? parse.rowSpans()[done].start : nullptr};
}
} // namespace

bool LocalizationTable::parseCsvV2FullParallel(const LocCsvText &t, const int *columns, int count,
  LocTableParserCB &cb, int chunk_rows, bool *on_workers)
{
  if (on_workers)
    *on_workers = false;
  ReadColumns cols{-1, {}, uint32_t(std::max(count, 0)), true};
  for (int i = 0; i < count; i++)
    cols.last = std::max(cols.last, columns[i]);
  const char *p = skip_bom(t.begin, t.end);
  if (cols.last < 0 || !skip_header_row(t, p))
    return parseCsvV2Full(t, columns, count, cb, true); // its messages and result
  cols.lang.assign(size_t(cols.last) + 1, -1);
  for (int i = 0; i < count; i++)
    if (columns[i] >= 0)
      cols.lang[size_t(columns[i])] = i;

  const WorkersDone w = parse_on_workers(t, p, cols, chunk_rows, cb);
  if (on_workers)
    *on_workers = w.done == w.rows;
  // The sequential parse takes over at the first row the workers misread.
  return w.done == w.rows || parse_full_rows(t, w.rest, int(w.done) + 1, int(w.rows), cols.last, cols.lang, cb);
}

bool LocalizationTable::parseCsvOneLangParallel(const LocCsvText &t, int column, LocTableParserCB &cb,
  int chunk_rows, bool *on_workers)
{
  if (on_workers)
    *on_workers = false;
  const char *p = skip_bom(t.begin, t.end);
  if (column < 0 || !skip_header_row(t, p))
    return parseCsvOneLang(t, column, cb, true); // its messages and result
  ReadColumns cols{column, std::vector<int>(size_t(column) + 1, -1), 1, false};
  cols.lang[size_t(column)] = 0;

  const WorkersDone w = parse_on_workers(t, p, cols, chunk_rows, cb);
  if (on_workers)
    *on_workers = w.done == w.rows;
  // The sequential parse takes over at the first row the workers misread
  // or left to it.
  return w.done == w.rows || parse_one_lang_rows(t, w.rest, int(w.done) + 1, column, cb);
}
