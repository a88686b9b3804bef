#include "platform/text/line_text.h"

#include <cstring>

LineText MakeLineText(std::string_view text, const std::atomic<bool>* stop) {
  std::string joined;
  // Room for CR LF line ends: a text with LF alone grows by one byte a line.
  joined.reserve(text.size() + text.size() / 32 + 2);
  int count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  // Looked at once a megabyte: a split of a long text is superseded quickly.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  const char* nextCheck = p + kStep;
  // The next LF at or after p (end when there is none), looked for again only
  // once p has passed it: in a text of CR-only lines every line would
  // otherwise search the whole rest of the text for an LF.
  const char* lf = text.empty() ? nullptr : static_cast<const char*>(std::memchr(p, '\n', text.size()));
  if (!lf) lf = end;
  while (p < end) {
    if (stop && p >= nextCheck) {
      if (stop->load(std::memory_order_relaxed)) return {};
      nextCheck = p + kStep;
    }
    // memchr finds the next LF many bytes at a time; a CR before it (a CR
    // LF, or a CR alone ending an earlier line) is looked for in what lies
    // between.
    if (lf < p) {
      lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!lf) lf = end;
    }
    const char* stop = lf;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    const char* lineEnd = cr ? cr : stop;
    joined.append(p, lineEnd);
    joined += "\r\n";
    ++count;
    if (lineEnd == end) break;
    p = lineEnd + 1;
    if (*lineEnd == '\r' && p < end && *p == '\n') ++p;
  }
  return {ShareText(std::move(joined)), count};
}

std::vector<std::string> SplitLineText(const std::string& joined) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < joined.size()) {
    std::size_t end = joined.find("\r\n", begin);
    if (end == std::string::npos) end = joined.size();
    lines.emplace_back(joined, begin, end - begin);
    begin = end + 2;
  }
  return lines;
}
