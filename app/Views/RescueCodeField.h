// A plain-text box for the Rescue's codes: its height follows its wrapped
// content between a least and a most number of lines (no most when 0).
#pragma once

#include <QTextEdit>

class RescueCodeField : public QTextEdit {
    Q_OBJECT
public:
    RescueCodeField(int minLines, int maxLines, QWidget* parent = nullptr);

    void setPadding(int padding);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    // The document height of `lines` lines.
    int limit(int lines) const;

    int minLines_;
    int maxLines_;
};
