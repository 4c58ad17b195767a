/*
 * Switches between the overview and single-item pages through slots. A step asks the injected
 * neighbour function for the next id, then asks twice more for that id's own neighbours, so the
 * page knows which arrows still lead somewhere.
 */
#include "overviewstack.h"

#include "pageindividualdata.h"

namespace PageDatasNS {

OverviewStack::OverviewStack(QWidget* parent) : QStackedWidget(parent) {}

void OverviewStack::setPages(QWidget* overview, PageIndividualData* individualPage, Neighbour neighbour)
{
    individual = individualPage;
    neighbourOf = std::move(neighbour);
    addWidget(overview);
    addWidget(individual);
    setCurrentIndex(0);
    // A second call would connect these signals again, so each would reach its slot twice.
    connect(individual, &PageIndividualData::individualViewExit, this, &OverviewStack::handleIndividualViewExit);
    connect(individual, &PageIndividualData::scrollLeft, this, &OverviewStack::handleScrollLeft);
    connect(individual, &PageIndividualData::scrollRight, this, &OverviewStack::handleScrollRight);
}

// The id is ignored: the single-item page must already hold its item when the stack turns to it.
void OverviewStack::handleDataSelected(std::string) { setCurrentIndex(1); }
void OverviewStack::handleIndividualViewExit(std::string) { setCurrentIndex(0); }

void OverviewStack::step(const std::string& next)
{
    if (next.empty()) {
        setCurrentIndex(0);
        return;
    }
    // Neighbours are looked up from the new item, not the old one, so the arrows reflect where it
    // stands in its group.
    individual->setData(next, !neighbourOf(next, -1).empty(), !neighbourOf(next, +1).empty());
}

void OverviewStack::handleScrollLeft(std::string id) { step(neighbourOf(id, -1)); }
void OverviewStack::handleScrollRight(std::string id) { step(neighbourOf(id, +1)); }

} // namespace PageDatasNS
