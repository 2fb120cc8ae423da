// The roster as a printable HTML page (InventoryHtml, Roster.h), and the
// choice between it and the CSV by the file's name (InventoryFor).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/Roster.h"

namespace tq4 {

namespace {

// Text as HTML: the five characters with a meaning there as references, and
// control characters (other than tab) left out, so that a typed label can
// neither break the page nor add markup to it.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
          out += c;
        } else {
          out += ' ';
        }
    }
  }
  return out;
}

std::string Cell(const std::string& text) { return "<td>" + Escaped(text) + "</td>"; }

}  // namespace

std::string InventoryHtml(const std::vector<RosterEntry>& entries, const std::string& title,
                          const std::string& when) {
  std::string html =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<title>Adapters: " +
      Escaped(title) +
      "</title>\n"
      "<style>\n"
      "body { font-family: sans-serif; font-size: 10pt; }\n"
      "table { border-collapse: collapse; width: 100%; }\n"
      "th, td { border: 1px solid #888; padding: 2px 4px; text-align: left; vertical-align: top; "
      "}\n"
      "th { background: #ddd; }\n"
      "tr { page-break-inside: avoid; }\n"
      "td.n { text-align: right; }\n"
      "@page { size: landscape; margin: 1cm; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<h1>Adapters: " +
      Escaped(title) + "</h1>\n<p>" + std::to_string(entries.size()) +
      (entries.size() == 1 ? " adapter" : " adapters") + ", as of " + Escaped(when) +
      "</p>\n"
      "<table>\n"
      "<thead><tr><th>Serial</th><th>Address</th><th>Baud rate</th><th>Port</th><th>Label</th>"
      "<th>Location</th><th>Note</th><th>First seen</th><th>Last seen</th><th>Status</th>"
      "<th>Reply time</th></tr></thead>\n"
      "<tbody>\n";
  for (const RosterEntry& e : entries) {
    std::string port = Escaped(e.port);
    if (!e.portName.empty() && e.portName != e.port) {
      port += "<br>" + Escaped(e.portName);
    }
    std::string serial = "SN=" + e.serial;
    if (!e.replacedBy.empty()) {
      serial += " (replaced by SN=" + e.replacedBy + ")";
    }
    html += "<tr>" + Cell(serial) + "<td class=\"n\">" + Escaped(e.address) +
            "</td><td class=\"n\">" + Escaped(e.baud) + "</td><td>" + port + "</td>" +
            Cell(e.label) + Cell(e.location) + Cell(e.note) + Cell(e.firstSeen) + Cell(e.lastSeen) +
            Cell(e.status) + "<td class=\"n\">" +
            (e.replyMs.empty() ? "" : Escaped(e.replyMs) + " ms") + "</td></tr>\n";
  }
  return html + "</tbody>\n</table>\n</body>\n</html>\n";
}

std::string InventoryFor(const std::string& file, const std::vector<RosterEntry>& entries,
                         const std::string& title, const std::string& when) {
  const auto endsWith = [&file](const std::string& tail) {
    return file.size() >= tail.size() &&
           std::equal(tail.rbegin(), tail.rend(), file.rbegin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return endsWith(".html") || endsWith(".htm") ? InventoryHtml(entries, title, when)
                                               : InventoryCsv(entries);
}

}  // namespace tq4
