// The Counters window's day files: which one, which adapter, which folder.
#include "ui/CountersHistory.h"

#include <algorithm>
#include <filesystem>

#include "app/rcfile.h"

namespace tq4 {

std::string AdapterText(const DayFileAdapter& adapter) {
  return adapter.port + ", address " + std::to_string(adapter.address);
}

CountersHistory::CountersHistory() = default;
CountersHistory::~CountersHistory() = default;

void CountersHistory::Start(const std::string& port, std::optional<int> address) {
  // A new model carries default names, so the names kept by Open are put back before any line is
  // read.
  model_ = CountersModel();
  for (std::size_t k = 0; k < kSeriesCount; ++k) {
    model_.SetInfo(k, infos_[k]);
  }
  history_ = std::make_unique<MonitorHistory>(opened_, port, address);
  readable_ = true;
  // With zero here, the next Poll reports a change as soon as one adapter is listed, even if no
  // readout was taken.
  adapters_ = 0;
}

void CountersHistory::Open(const std::string& path, const CountersModel& infos,
                           const std::optional<DayFileAdapter>& prefer) {
  opened_ = path;
  for (std::size_t k = 0; k < kSeriesCount; ++k) {
    // Copied rather than referred to, because Choose calls Start again later, when the caller's
    // model is no longer at hand.
    infos_[k] = infos.Info(k);
  }
  // The first line's adapter: the port names of the monitor need not be the
  // window's, so the window's own is taken only when the file has it.
  Start("", std::nullopt);
  // Adapters are known only from lines already read, so this Poll must come before the search for
  // the preferred one.
  Poll();
  if (prefer) {
    // That adapter, else the first of its port (the window may ask all
    // adapters at once, at address 0xFF).
    const std::vector<DayFileAdapter>& all = Adapters();
    auto it = std::find(all.begin(), all.end(), *prefer);
    if (it == all.end()) {
      it = std::find_if(all.begin(), all.end(),
                        [&](const DayFileAdapter& a) { return a.port == prefer->port; });
    }
    // Choosing reads the file again from the start, so it is skipped when that adapter is already
    // shown. An empty Chosen() compares unequal to every index and therefore leads to Choose.
    if (it != all.end() && Chosen() != static_cast<std::size_t>(it - all.begin())) {
      Choose(static_cast<std::size_t>(it - all.begin()));
    }
  }
}

// Only the reader goes, which makes Active() false; the model keeps its readouts until the next
// Start replaces it.
void CountersHistory::Close() { history_.reset(); }

bool CountersHistory::Poll() {
  if (!history_) {
    return false;
  }
  bool readable = true;
  // Reading comes first because it can lengthen the adapter list whose size is compared on the
  // next line.
  const bool taken = history_->Poll(model_, &readable) > 0;
  const bool changed = taken || readable != readable_ || Adapters().size() != adapters_;
  readable_ = readable;
  adapters_ = Adapters().size();
  return changed;
}

const std::vector<DayFileAdapter>& CountersHistory::Adapters() const {
  // Static, so that the returned reference stays valid when there is no reader to own a list.
  static const std::vector<DayFileAdapter> kNone;
  return history_ ? history_->Adapters() : kNone;
}

std::optional<std::size_t> CountersHistory::Chosen() const {
  if (!history_ || !history_->Address()) {
    return std::nullopt;
  }
  const std::vector<DayFileAdapter>& all = Adapters();
  const auto it =
      std::find(all.begin(), all.end(), DayFileAdapter{history_->Port(), *history_->Address()});
  return it == all.end() ? std::nullopt
                         : std::optional<std::size_t>(static_cast<std::size_t>(it - all.begin()));
}

void CountersHistory::Choose(std::size_t i) {
  if (!history_ || i >= Adapters().size()) {
    return;
  }
  // This has to be a copy: Start replaces the reader that owns the list, and a reference into it
  // would dangle while its port and address are still being used.
  const DayFileAdapter chosen = Adapters()[i];
  Start(chosen.port, chosen.address);
  Poll();
}

std::string CountersHistory::Status() const {
  if (!history_) {
    return {};
  }
  const std::string& port = history_->Port();
  const std::optional<int> address = history_->Address();
  return (readable_ ? "Showing " : "Not readable: ") + history_->File() +
         (port.empty()
              ? std::string()
              : " (" + port + (address ? ", address " + std::to_string(*address) : "") + ")");
}

std::string OfferedDayFile() {
  if (!AppConfig.CountersFolder) {
    return {};
  }
  return NewestDayFile(*AppConfig.CountersFolder).value_or(*AppConfig.CountersFolder);
}

std::string KeepHistoryFolder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // An unchanged folder returns the same empty text as a successful save, without writing the
  // settings. An unset CountersFolder equals no string, so the first folder is always kept.
  if (folder.empty() || AppConfig.CountersFolder == folder) {
    return {};
  }
  // Set before saving, so the folder stays in use for this run even when the save fails and its
  // text is returned.
  AppConfig.CountersFolder = folder;
  try {
    SaveSettings();
  } catch (const SettingsError& e) {
    return e.what();
  }
  return {};
}

}  // namespace tq4
