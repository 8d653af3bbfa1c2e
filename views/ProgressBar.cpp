#include "views/ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace ZEMClient::Views {

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    Show();
}

void ProgressBar::SetValue(double value)
{
    m_value = value;
    Show();
}

void ProgressBar::SetIndeterminate(bool indeterminate)
{
    if (indeterminate == m_indeterminate)
        return;
    m_indeterminate = indeterminate;
    Show();
}

void ProgressBar::Show()
{
    if (m_indeterminate) {
        setRange(0, 0);
        return;
    }
    setRange(Minimum, Maximum);
    setValue(int(std::clamp(std::floor(m_value), double(Minimum), double(Maximum))));
}

}
