#pragma once
// The stack behind the data and outputs pages: an overview (index 0) and the single-item page
// (index 1). Choosing an item turns to the single-item page; leaving it, or stepping past either
// end of the item's group, turns back. Stepping asks the overview for the neighbour of the item
// shown. GUI thread only; both pages are children of the stack.

#include <QStackedWidget>
#include <functional>
#include <string>

class PageIndividualData;

namespace PageDatasNS {

class OverviewStack : public QStackedWidget
{
    Q_OBJECT
public:
    // The neighbour of an item within its group: step -1 to the left, +1 to the right; "" at
    // either end.
    using Neighbour = std::function<std::string(const std::string& dataId, int step)>;

    PageIndividualData* getPageIndividualData() const { return individual; }

public slots:
    void handleDataSelected(std::string dataId);
    void handleIndividualViewExit(std::string dataId);
    void handleScrollLeft(std::string dataId);
    void handleScrollRight(std::string dataId);

protected:
    explicit OverviewStack(QWidget* parent);
    // Adds the two pages (overview first) and wires the single-item page's exit and stepping.
    void setPages(QWidget* overview, PageIndividualData* individualPage, Neighbour neighbour);

private:
    void step(const std::string& next);

    PageIndividualData* individual = nullptr;
    Neighbour neighbourOf;
};

} // namespace PageDatasNS
