// Settings, "Limits…": the 93 channels with their limits in a table the
// operator edits, saved to the limits file through the program's file
// writer. Saving never loses what someone else wrote: the file is read again
// at Save and the operator's edits are merged into it as it is now (a table
// added with an editor since, or a file put at the usual path after the
// window started, stays), and the values the operator did not touch keep
// their spelling. When the file changed in a way the edits cannot be merged
// into (the same limit changed both ways, or a file that no longer reads),
// the dialog says so and offers to reload it. A mistake in the table (a
// limit that is not a number, yellow_low below red_low, a pattern that is not
// eight bits) is told with its channel and nothing is saved; closing with
// edits not saved asks first.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "decoder/channel_catalogue.h"
#include "limits/limits.h"

class QLabel;
class QTableWidget;

namespace tz4 {

class LimitsDialog : public QDialog {
  Q_OBJECT

 public:
  // Columns of the table: the channel, then its limits.
  enum Column { kChannel, kRedLow, kYellowLow, kYellowHigh, kRedHigh, kBits, kColumns };

  // The limits and the text the file holds after a save or a reload.
  using Saved = std::function<void(const LimitSet& limits, const std::string& text)>;
  using ProblemNotice = std::function<void(QWidget* parent, const QString& text)>;
  // Asks the operator a question; the button chosen among `buttons`.
  using Question = std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text,
                                                             QMessageBox::StandardButtons buttons)>;

  // `text` is the file as it was read (empty when there is none yet).
  LimitsDialog(const ChannelCatalogue& catalogue, const LimitSet& limits, std::string path,
               std::string text, QWidget* parent = nullptr);

  void SetOnSaved(Saved saved) { saved_ = std::move(saved); }
  void SetProblemNotice(ProblemNotice notice) { problem_notice_ = std::move(notice); }
  void SetQuestion(Question question) { question_ = std::move(question); }

  QTableWidget* table() const { return table_; }
  QString StatusText() const;
  // What the table says; empty with a sentence in `problem` on a mistake.
  std::optional<LimitSet> TableLimits(QString& problem) const;
  // Whether a cell differs from what the file held when the table was filled.
  bool HasUnsavedEdits() const;
  // Merges the table's edits into the file as it is now and saves it. False,
  // after telling why, when it was not saved.
  bool Save();
  // Fills the table from the file again, dropping the edits. False, after
  // telling why, when the file cannot be used.
  bool Reload();
  // The window read the file anew after it changed on disk: the table shows
  // it, unless it holds edits, which stay (Save merges them).
  void FileChanged(const LimitSet& limits, const std::string& text);

 public slots:
  // Closing (the button, the title bar's close button, Escape) asks first
  // when there are edits not saved.
  void reject() override;

 private:
  void Fill(const LimitSet& limits, const std::string& text);
  // Tells why the edits cannot be saved into the file and offers to reload.
  void OfferReload(const QString& why);

  const ChannelCatalogue& catalogue_;
  std::array<std::string, kChannelCount> names_;
  std::string path_;
  // The limits and text of the file when the table was last filled: what
  // the operator's edits are measured against.
  LimitSet base_;
  std::string text_;
  Saved saved_;
  ProblemNotice problem_notice_;
  Question question_;
  QTableWidget* table_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tz4
