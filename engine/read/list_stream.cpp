/*
 * Turns the archiver's listing into the answer's JSON text while it arrives. Each chunk is kept
 * whole in raw_ and copied to text_, where lines are cut at line feeds and their fields gathered
 * as offsets; a blank line or a rule ends the block, and flush decodes its path and writes it as a
 * record or as one value per view column. Since fields are offsets, text_ may only be shortened
 * from the front together with them. An outer layer and a legacy decoder are set before feeding,
 * takeViewPart may drain columns in between, and finish comes last, joining what is left.
 */
#include "engine/read/list_stream.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "engine/read/listing_text.h"
#include "engine/read/name_encoding.h"
#include "engine/read/name_encoding_table.h"
#include "engine/read/path_separator.h"
#include "engine/read/text.h"
#include "engine/read/utf8.h"
#include "engine/run/memory.h"

namespace tdr {
namespace {

// A threshold for starting a new block, not a hard limit: tail() checks it before a record is
// written, so a record begun just below it runs over. The extra eighth reserved there takes most
// such overruns without a reallocation.
constexpr size_t kBlock = 1 << 20;
// Spare room at the end of an answer, so a shell can wrap it ({"result": ...}) in place.
constexpr size_t kWrapRoom = 128;

// Whether a value of space-separated words holds word.
bool hasWord(std::string_view value, std::string_view word) {
  // Only whole words count: in "UTF8X up" the search for "UTF8" hits at 0, sees 'X' after it and
  // goes on from 4. The word must not be empty, as the search advances by its length.
  size_t at = 0;
  while ((at = value.find(word, at)) != std::string_view::npos) {
    const size_t end = at + word.size();
    if ((at == 0 || value[at - 1] == ' ') && (end == value.size() || value[end] == ' '))
      return true;
    at = end;
  }
  return false;
}

}  // namespace

bool namedInUtf8(std::string_view characteristics) {
  // "UTF8": the entry's flag; "up": a Unicode path field, whose UTF-8 name the archiver shows.
  return hasWord(characteristics, "UTF8") || hasWord(characteristics, "up");
}

namespace {

// Bytes from 0x80 up are included although they are not escaped: they end the plain run so that
// appendJsonString checks them as UTF-8.
bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

void appendNumber(std::string& out, int64_t n) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion can't run out
  // of room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void appendNumberOrNull(std::string& out, std::optional<std::string_view> v) {
  // A missing field and one that doesn't parse both become null, so the column still gets exactly
  // one value for the entry and stays aligned with the others.
  std::optional<int64_t> n = v ? parseInt64(*v) : std::nullopt;
  if (n)
    appendNumber(out, *n);
  else
    out += "null";
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Bytes that need no care are copied as one run; a name of plain ASCII costs a single append.
    size_t j = i;
    while (j < n && !needsEscape(static_cast<unsigned char>(s[j]))) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default: {
          static const char hex[] = "0123456789abcdef";
          const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          out.append(esc, 6);
        }
      }
      ++i;
      continue;
    }
    // A zero length means a broken sequence, and broken then says how many bytes one replacement
    // character stands for.
    size_t broken = 0;
    if (size_t len = utf8Sequence(s, i, broken)) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += broken;
    }
  }
  out += '"';
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t broken = 0;
    size_t len = utf8Sequence(s, i, broken);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string& TextBlocks::tail() {
  // The returned block is below kBlock, which append() needs to make progress on each turn. Use
  // the reference at once: a later call may begin a new block, moving the strings and fixing the
  // old block's size in sealed_.
  if (blocks_.empty() || blocks_.back().size() >= kBlock) {
    if (!blocks_.empty()) sealed_ += blocks_.back().size();
    blocks_.emplace_back().reserve(kBlock + kBlock / 8);
  }
  return blocks_.back();
}

void TextBlocks::append(std::string_view text) {
  while (!text.empty()) {
    std::string& b = tail();  // never full
    // With 1,048,570 bytes in the block, a text of 10 is split into 6 and 4; the second turn
    // begins a new block.
    const size_t n = std::min(text.size(), kBlock - b.size());
    b.append(text.substr(0, n));
    text.remove_prefix(n);
  }
}

size_t TextBlocks::size() const { return sealed_ + (blocks_.empty() ? 0 : blocks_.back().size()); }

void TextBlocks::moveInto(std::string& out) {
  size_t sinceReturn = 0;
  for (auto& b : blocks_) {
    out += b;
    sinceReturn += b.size();
    // Swapping with an empty string gives up the block's memory, which clear() would keep, so the
    // blocks shrink while out grows.
    std::string().swap(b);
    if (sinceReturn >= 8 * kBlock) {
      returnFreedMemory();
      sinceReturn = 0;
    }
  }
  blocks_.clear();
  sealed_ = 0;
}

void TextBlocks::drainInto(std::string& out) {
  for (auto& b : blocks_) out += b;
  // One empty block stays with its capacity, and with no other block before it sealed_ is zero
  // again.
  if (blocks_.size() > 1) blocks_.erase(blocks_.begin() + 1, blocks_.end());
  if (!blocks_.empty()) blocks_.front().clear();
  sealed_ = 0;
}

// The compact listing's columns, each holding JSON values with their commas but no brackets.
// dirIndex gives a folder's position in dirs and is kept when columns are drained, so positions
// count over the whole listing.
struct ListingStream::View {
  std::unordered_map<std::string, uint32_t> dirIndex;
  // The folder of the entry before: a run of entries in one folder needs neither a lookup nor a
  // key string.
  std::string lastDir;
  uint32_t lastIndex = 0;
  bool haveLast = false;
  TextBlocks dirs, dir, name, size, packed, mtime, isDir;
};

ListingStream::ListingStream(ListingShape shape,
                             std::function<std::optional<std::string>(std::string_view)> decode,
                             bool onlyOdd)
    : shape_(shape),
      decode_(std::move(decode)),
      onlyOdd_(onlyOdd),
      separator_(listedPathSeparator()) {
  // The slots are reused from block to block; nFields_ tells how many hold the current block's
  // fields.
  fields_.resize(16);
  if (shape_ == ListingShape::View) view_ = new View;
}

ListingStream::~ListingStream() { delete view_; }

void ListingStream::feed(std::string_view chunk) {
  raw_.append(chunk);
  compact();
  text_.append(chunk);
  processLines();
}

void ListingStream::feedWhole(std::string&& text) {
  // Meant for a fresh stream, as pos_ and scanned_ are not reset. raw_ stays empty, which is how
  // takeText knows that text_ holds everything.
  text_ = std::move(text);
  processLines();
}

std::string ListingStream::takeText() {
  std::string t;
  // To be called before finish, which empties both raw_ and text_.
  if (raw_.size()) {
    t.reserve(raw_.size());
    raw_.moveInto(t);
  } else {
    t = std::move(text_);  // read whole, in place
  }
  std::string().swap(text_);
  pos_ = scanned_ = 0;
  return t;
}

void ListingStream::compact() {
  // The archive's own lines (a comment among them may be held whole) are few: they stay until
  // the members begin.
  if (holdFrom_ || commentPossible_) return;
  // Nothing still referred to may be cut: neither the unread line nor the block being gathered.
  // Names are enough to look at, because a value lies after its name. With pos_ at 200,000, the
  // earliest name at 150,000 and 250,000 bytes held, 150,000 bytes go and pos_ becomes 50,000.
  size_t from = pos_;
  for (size_t i = 0; i < nFields_; ++i) from = std::min(from, fields_[i].name);
  // Dropping costs a move of what is kept; only worth it once it is most of the buffer.
  if (from < (64u << 10) || from < text_.size() / 2) return;
  // prevStart_ needs no shift: it is used only for a held comment, and nothing is cut while one is
  // possible.
  text_.erase(0, from);
  pos_ -= from;
  scanned_ -= from;
  for (size_t i = 0; i < nFields_; ++i) {
    fields_[i].name -= from;
    fields_[i].value -= from;
  }
}

void ListingStream::processLines() {
  while (!holdFrom_) {
    // The search resumes at scanned_, so a line spread over many chunks is not searched again from
    // its start.
    const void* nl = std::memchr(text_.data() + scanned_, '\n', text_.size() - scanned_);
    if (!nl) {
      scanned_ = text_.size();
      return;
    }
    size_t at = static_cast<const char*>(nl) - text_.data();
    line(pos_, at);
    // This also steps past a "{" line that has just set holdFrom_; finishComment later puts pos_
    // where reading goes on.
    pos_ = scanned_ = at + 1;
  }
}

int ListingStream::findField(std::string_view n) const {
  for (size_t i = 0; i < nFields_; ++i) {
    if (name(fields_[i]) == n) return static_cast<int>(i);
  }
  return -1;
}

void ListingStream::setField(size_t n, size_t nLen, size_t v, size_t vLen) {
  std::string_view nm(text_.data() + n, nLen);
  // A name given twice in a block keeps its place and takes the later value.
  int at = findField(nm);
  if (at >= 0) {
    fields_[at].value = v;
    fields_[at].valueLen = vLen;
    return;
  }
  if (nFields_ == fields_.size()) fields_.resize(fields_.size() * 2);
  fields_[nFields_++] = Field{n, nLen, v, vLen};
}

void ListingStream::line(size_t begin, size_t end) {
  std::string_view raw(text_.data() + begin, end - begin);
  if (commentPossible_) {
    // The comment opens only among the archive's own lines, above the members' rule.
    std::string_view l = withoutCR(raw);
    // From the members' rule on, a "{" line can't start a hold, and compact() may begin to drop
    // text.
    if (l == "----------") {
      commentPossible_ = false;
    } else if (l == "{" && prevIsComment_) {
      // From here text only gathers until finish, when the comment's end is looked for in all that
      // came. prevStart_ still points at the "Comment =" line, as it is not updated here.
      holdFrom_ = begin;
      return;
    } else {
      prevIsComment_ = trimSpace(l) == "Comment =";
      prevStart_ = begin;
    }
  }
  const ListingLine l = readListingLine(raw);
  switch (l.kind) {
    case ListingLine::Blank:
    case ListingLine::Rule:
      flush();
      break;
    case ListingLine::MembersRule:
      // The pending block still describes the archive. Setting the flag before this flush would
      // count it as an entry.
      flush();
      membersStarted_ = true;
      break;
    case ListingLine::Field:
      summary_.field(membersStarted_, l.field.name, l.field.value);
      // The views are turned into offsets because the next chunk may reallocate or shorten text_.
      setField(l.field.name.data() - text_.data(), l.field.name.size(),
               l.field.value.data() - text_.data(), l.field.value.size());
      break;
    case ListingLine::Heading:
    case ListingLine::Other:
      break;
  }
}

void ListingStream::setOuterLayer(OuterLayer layer) {
  // The outer records go first into the same text and share the "first" flag with flush, so the
  // tar's own records follow with the right comma.
  std::string& out = records_.tail();
  bool& first = shape_ == ListingShape::Records ? firstRecord_ : firstHeader_;
  for (const auto& rec : layer.records) {
    if (!first) out += ',';
    first = false;
    out += rec;
    ++headerRecords_;
  }
  outer_ = std::move(layer);
}

void ListingStream::flush() {
  summary_.endRecord();
  if (nFields_ == 0) return;
  const bool header = !membersStarted_;
  int pathField = -1;
  std::optional<std::string> decoded;
  const std::string* addedPath = nullptr;
  if (header) {
    ++headerRecords_;
    // Read from a pipe, the tar's own record has no name; it is the tar inside the stream.
    if (outer_) {
      // Three cases: no "Path" gets one added in front, an empty one takes the inner name in its
      // place, and a filled one is left as it is.
      pathField = findField("Path");
      if (pathField < 0)
        addedPath = &outer_->innerName;
      else if (value(fields_[pathField]).empty())
        decoded = outer_->innerName;
    }
  } else {
    ++entries_;
    // A zip says per entry whether its name is UTF-8; the others are in the code page of the
    // system that made the archive, whatever their bytes look like.
    if (!zip_) {
      // Settled once, at the first member, when the archive's own blocks have been read and the
      // type is known. A tarball's tar counts as neither kind.
      zip_ = !outer_ && summary_.type() == "zip";
      oemNames_ = !outer_ && namesInOemPage(summary_.type());
    }
    pathField = findField("Path");
    if (pathField >= 0) {
      const Field& f = fields_[pathField];
      // The same length with '/': read in place, once, before anything looks at the path.
      if (separator_ != '/')
        std::replace(text_.begin() + static_cast<std::ptrdiff_t>(f.value),
                     text_.begin() + static_cast<std::ptrdiff_t>(f.value + f.valueLen), separator_,
                     '/');
      std::string_view path = value(f);
      bool valid = isValidUtf8(path);
      bool wide = false;
      for (char c : path) wide |= static_cast<unsigned char>(c) >= 0x80;
      bool unflagged = false;
      if (*zip_ && wide) {
        const int ch = findField("Characteristics");
        unflagged = ch < 0 || !namedInUtf8(value(fields_[ch]));
      }
      unflagged |= oemNames_ && wide;
      if (unflagged && unflagged_.size() < kOddNamesKept) unflagged_.emplace_back(path);
      if (!valid && oddNames_.size() < kOddNamesKept) oddNames_.emplace_back(path);
      // The legacy decoder goes first, even for a path that happens to be valid UTF-8. If it gives
      // nothing, decode_ is not tried and the path is written as printed.
      if (unflagged && legacyDecode_)
        decoded = legacyDecode_(path);
      else if (decode_ && (onlyOdd_ ? !valid : wide))
        decoded = decode_(path);
    }
  }
  const std::string* dp = decoded ? &*decoded : nullptr;
  if (shape_ == ListingShape::Records || header) {
    std::string& out = records_.tail();
    bool& first = shape_ == ListingShape::Records ? firstRecord_ : firstHeader_;
    if (!first) out += ',';
    first = false;
    writeRecord(out, pathField, dp, addedPath);
  } else {
    writeViewEntry(pathField, dp);
  }
  nFields_ = 0;
}

void ListingStream::writeRecord(std::string& out, int pathField, const std::string* decodedPath,
                                const std::string* addedPath) {
  out += '{';
  if (addedPath) {
    out += "\"Path\":";
    appendJsonString(out, *addedPath);
  }
  for (size_t i = 0; i < nFields_; ++i) {
    // An added path stands before field 0, which then needs a comma too.
    if (i || addedPath) out += ',';
    appendJsonString(out, name(fields_[i]));
    out += ':';
    if (static_cast<int>(i) == pathField && decodedPath)
      appendJsonString(out, *decodedPath);
    else
      appendJsonString(out, value(fields_[i]));
  }
  out += '}';
}

void ListingStream::writeViewEntry(int pathField, const std::string* decodedPath) {
  View& v = *view_;
  // flush has already counted this entry, so the first one sees 1. After a piece is taken the
  // count goes on, and the next value begins with a comma that is removed when the column is
  // written out.
  const bool first = entries_ == 1;
  auto sep = [first](TextBlocks& b) -> std::string& {
    std::string& out = b.tail();
    if (!first) out += ',';
    return out;
  };
  auto field = [&](std::string_view n) -> std::optional<std::string_view> {
    int at = findField(n);
    if (at < 0) return std::nullopt;
    return value(fields_[at]);
  };
  std::string_view path;
  if (decodedPath)
    path = *decodedPath;
  else if (pathField >= 0)
    path = value(fields_[pathField]);
  // The split is exact: joining the folder, "/" and the name gives the path back. A path whose
  // only "/" leads it has no folder part to stand for it, so it is all name.
  size_t slash = path.rfind('/');
  std::string_view dir, name = path;
  // "a/b/c.txt" splits into "a/b" and "c.txt"; "/x" has its slash at 0 and stays whole as the
  // name, with an empty folder.
  if (slash != std::string_view::npos && slash > 0) {
    dir = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  uint32_t index;
  // haveLast matters for a first entry at the root: its empty folder equals the initial lastDir,
  // yet has not been written to dirs.
  if (v.haveLast && v.lastDir == dir) {
    index = v.lastIndex;
  } else {
    auto [it, added] = v.dirIndex.try_emplace(std::string(dir), 0);
    if (added) {
      // The map already holds the new folder, so its index is the size less one: 0 for the first,
      // which takes no comma, 2 for the third.
      it->second = static_cast<uint32_t>(v.dirIndex.size() - 1);
      std::string& out = v.dirs.tail();
      if (it->second) out += ',';
      appendJsonString(out, dir);
    }
    index = it->second;
    v.lastDir.assign(dir);
    v.lastIndex = index;
    v.haveLast = true;
  }
  appendNumber(sep(v.dir), index);
  appendJsonString(sep(v.name), name);
  appendNumberOrNull(sep(v.size), field("Size"));
  appendNumberOrNull(sep(v.packed), field("Packed Size"));
  appendJsonString(sep(v.mtime), field("Modified").value_or(std::string_view()));
  auto folder = field("Folder");
  auto attributes = field("Attributes");
  bool isDir = (folder && *folder == "+") || (attributes && startsWith(*attributes, "D"));
  sep(v.isDir) += isDir ? '1' : '0';
}

std::string ListingStream::summaryText(const NameEncodingNote& note) const {
  std::string s = "{";
  // The archive is the stream file, whatever the tar's lines said.
  if (outer_)
    summary_.appendJson(s, &outer_->path, &outer_->type);
  else
    summary_.appendJson(s);
  if (s.size() > 1) s += ',';
  s += "\"header_records\":";
  appendNumber(s, static_cast<int64_t>(headerRecords_));
  s += ",\"entry_count\":";
  appendNumber(s, static_cast<int64_t>(entries_));
  s += ",\"name_encoding\":";
  appendJsonString(s, note.encoding);
  s += note.automatic ? ",\"name_encoding_auto\":true" : ",\"name_encoding_auto\":false";
  // The encodings the page may ask the names to be read with instead.
  s += ",\"name_encodings\":[";
  for (const auto& row : nameEncodingTable()) {
    if (s.back() != '[') s += ',';
    appendJsonString(s, row.name);
  }
  s += "]}";
  return s;
}

void ListingStream::finishComment() {
  // Reading goes back to the "Comment =" line, as the comment is looked for from its opener on.
  const size_t base = prevStart_;
  std::string_view from = std::string_view(text_).substr(base);
  std::optional<ArchiveComment> c = findArchiveComment(from);
  holdFrom_.reset();
  commentPossible_ = false;
  // Stays so when no comment is found: the held text is then passed over.
  size_t after = text_.size();
  if (c) {
    std::string_view opener = trimSpace(from.substr(0, from.find('\n')));
    // 7 is the length of "Comment", the start of the opener. If the block already has a field of
    // that name, its value is replaced by the body.
    setField(opener.data() - text_.data(), 7, c->body.data() - text_.data(), c->body.size());
    after = base + c->end;
  }
  pos_ = scanned_ = after;
  // Reads the rest of the block and the members; with commentPossible_ off, no second hold can
  // occur.
  processLines();
}

std::string ListingStream::finish(const NameEncodingNote& note) {
  if (holdFrom_) finishComment();
  // What follows the last line feed has not been seen by processLines.
  line(pos_, text_.size());
  // That last line, without its line end, may be the one that opens the comment.
  if (holdFrom_) {
    finishComment();
    line(pos_, text_.size());
  }
  pos_ = scanned_ = text_.size();
  flush();
  // Every record is written: the text is no longer needed, and the answer is about to be
  // joined.
  std::string().swap(text_);
  raw_ = TextBlocks();
  // Has to follow the last flush, which may still add a record to the counts and ends the
  // summary's record.
  std::string summary = summaryText(note);
  std::string out;
  if (shape_ == ListingShape::Records) {
    // The fixed text takes 21 + 12 + 1 = 34 bytes, within the 40, so joining never reallocates and
    // the wrap room stays spare.
    out.reserve(records_.size() + summary.size() + 40 + kWrapRoom);
    out += "{\"code\":0,\"entries\":[";
    records_.moveInto(out);
    out += "],\"summary\":";
    out += summary;
    out += '}';
    return out;
  }
  View& v = *view_;
  // The fixed text here is 107 bytes, within the 120 allowed.
  const size_t total = summary.size() + records_.size() + v.dirs.size() + v.dir.size() +
                       v.name.size() + v.size.size() + v.packed.size() + v.mtime.size() +
                       v.isDir.size() + 120 + kWrapRoom;
  out.reserve(total);
  out += "{\"code\":0,\"summary\":";
  out += summary;
  auto array = [&out](const char* key, TextBlocks& b) {
    out += ",\"";
    out += key;
    out += "\":[";
    const size_t at = out.size();
    b.moveInto(out);
    // After pieces were taken, the rest begins with the comma that followed them.
    if (out.size() > at && out[at] == ',') out.erase(at, 1);
    out += ']';
  };
  array("header", records_);
  array("dirs", v.dirs);
  array("dir", v.dir);
  array("name", v.name);
  array("size", v.size);
  array("packed", v.packed);
  array("mtime", v.mtime);
  array("is_dir", v.isDir);
  out += '}';
  return out;
}

std::string ListingStream::takeViewPart() {
  // Without a view (the Records shape) or without new entries there is no piece.
  if (!view_ || entries_ == partEntries_) return {};
  partEntries_ = entries_;
  View& v = *view_;
  std::string out = "{";
  auto column = [&out](const char* key, TextBlocks& b) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":[";
    const size_t at = out.size();
    b.drainInto(out);
    // A value begins with a quote, a digit, a minus or null's "n", so a comma in front can only be
    // the separator after an earlier piece. "dirs" may come out empty when no folder is new.
    if (out.size() > at && out[at] == ',') out.erase(at, 1);
    out += ']';
  };
  out.reserve(v.dirs.size() + v.dir.size() + v.name.size() + v.size.size() + v.packed.size() +
              v.mtime.size() + v.isDir.size() + 80);
  column("dirs", v.dirs);
  column("dir", v.dir);
  column("name", v.name);
  column("size", v.size);
  column("packed", v.packed);
  column("mtime", v.mtime);
  column("is_dir", v.isDir);
  out += '}';
  return out;
}

}  // namespace tdr
