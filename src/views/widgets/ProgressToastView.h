#pragma once

#include "services/transfers/ToastProgress.h"

#include <QWidget>

class IndeterminateProgressBar;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class SpinnerView;

// The body of a progress toast, rebuilt from the operation's current values
// on every change. It offers no buttons: a toast is never cancelled or
// dismissed by the user.
class ProgressToastView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int toastWidth = 360;

    explicit ProgressToastView(const ToastProgress &progress, QWidget *parent = nullptr);

    void setProgress(const ToastProgress &progress);
    const ToastProgress &progress() const { return m_progress; }

    // What assistive technology reads as the value: "In progress",
    // "Preparing" or the percentage done.
    static QString accessibilityValue(const ToastProgress &progress);
    // The part done, between 0 and 1, when the total is known and at least 1.
    static std::optional<double> fraction(const ToastProgress &progress);

    QLabel *titleLabel() const { return m_title; }
    QLabel *byteLabel() const { return m_bytes; }
    QProgressBar *bar() const { return m_bar; }
    IndeterminateProgressBar *indeterminateBar() const { return m_indeterminate; }
    SpinnerView *spinner() const { return m_spinner; }

    // The title as drawn now, cut in the middle when it does not fit.
    QString shownTitle() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void applyAccent();

    ToastProgress m_progress;
    QHBoxLayout *m_titleRow;
    QLabel *m_title;
    QLabel *m_bytes;
    QProgressBar *m_bar;
    IndeterminateProgressBar *m_indeterminate;
    SpinnerView *m_spinner;
};
