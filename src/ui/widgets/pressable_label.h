#pragma once
// A label that runs a function when pressed (photo thumbnails open their
// full-size view this way).

#include <QLabel>
#include <QMouseEvent>
#include <functional>
#include <utility>

class PressableLabel : public QLabel {
public:
    explicit PressableLabel(std::function<void()> on_press, QWidget* parent = nullptr)
        : QLabel(parent), on_press_(std::move(on_press))
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        QLabel::mousePressEvent(event);
        if (on_press_) on_press_();
    }

private:
    std::function<void()> on_press_;
};
