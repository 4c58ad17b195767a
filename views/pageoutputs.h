#pragma once
// The outputs page: the features (computed traits) of the session in a list; a numerical feature
// shows a table with one row per image family and its value with unit, and a click on a row shows
// the family's raw image beside it; an image feature shows its computed images as tiles, and a
// double click opens one in the single-item page, stepping family by family.
//
// PageOutputs is the page's stack (overview, single-item page); PageOutputsWidget the overview.
// The distribution graph of a numerical feature (a 20-bin histogram) lives here too
// (pageoutputs_graph.cpp); its check box is wired but never placed in the layout.
//
// GUI thread only. The project is always fetched from the session; only whether it changed since
// the tiles were made is remembered (its address and the session's load count). A run is followed
// family by family (familyComputed): the rows, tiles and grouping of the families it is done with
// are made again, and the run's reports reload nothing.

#include <QStackedWidget>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "iasyncimageconsumer.h"
#include "overviewstack.h"
#include "oxpproject.h"
#include "xalwidget.h"

class QCheckBox;
class QGraphicsView;
class QListWidget;
class QListWidgetItem;
class QTableWidget;
class QTableWidgetItem;
class DataGraphicsView;
class PageIndividualData;
class RunFollower;
class XalSession;

namespace PageDatasNS {

class GraphicsViewLayoutManager;

class PageOutputsWidget : public XalWidget, public IAsyncImageConsumer
{
    Q_OBJECT
public:
    PageOutputsWidget(XalSession* session, QWidget* parent);
    ~PageOutputsWidget() override;

    std::string getNextLeft(const std::string& dataId);
    std::string getNextRight(const std::string& dataId);
    std::string neighbour(const std::string& dataId, int step);
    // Draws the histogram of the selected numerical feature into the graph view.
    void updateGraph();

    void consumeImage(const QString& id, QImage image) override;

    // For tests and screenshots.
    QListWidget* typeList() const { return typeListWidget; }
    QTableWidget* valueTable() const { return table; }
    QStackedWidget* viewStack() const { return views; }
    DataGraphicsView* previewView() const { return preview; }
    QGraphicsView* graphView() const { return graph; }
    QCheckBox* distributionCheckBox() const { return distribution; }
    GraphicsViewLayoutManager* layoutManager() const { return manager; }
    const std::string& selectedType() const { return selectedTypeName; }

signals:
    void dataSelected(std::string dataId, bool leftSibling, bool rightSibling);

public slots:
    void handleProjectLoaded();
    void handleDataSelected(std::string dataId);
    void selectTypeName(std::string typeName);
    void handleTypeNameSelected(QListWidgetItem* cur, QListWidgetItem* prev);
    void handleDistributionClicked();
    void handleItemClicked(QTableWidgetItem* current);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString featureLabel(const std::string& type);
    // The project changed: shown anew now, or, for another project while the page is not shown,
    // when it is shown next.
    void reloadWhenShown();
    // The grouping of every datum of the type (of every type when empty), from the project in
    // one pass, with its tiles.
    void regroup(const std::string& typeFilter);
    // The tiles of the image types of dataByType, made anew.
    void showTiles();
    // What the families a run is done with changed: their rows of the table, their tiles, the
    // grouping; nothing of the other families is looked at.
    void followFamilies(const std::set<std::string>& families,
                        const std::vector<Orvex::Kernel::OxProject::DataEntry>& entries);
    // Whether the page shows the open project (a reload made its tiles for it).
    bool showsCurrentProject();
    // The value of the selected trait in the family's row of the table (none when it has none).
    void fillValue(int row, const std::string& family);
    // The row's value cell shows the datum's value with its unit; none without a datum.
    void showValue(int row, const Orvex::Kernel::OxProject::DataEntry* datum);
    // `grouping`, made again from dataByType when that changed since.
    const Orvex::Kernel::XalDataGrouping& currentGrouping();

    // The project the tiles were made for, and the session's load count then.
    Orvex::Kernel::OxProject* madeFor = nullptr;
    quint64 madeForLoad = 0;
    GraphicsViewLayoutManager* manager = nullptr;
    Orvex::Kernel::XalDataGrouping grouping;
    // What the grouping holds, by type: (family, id), ascending as groupData orders them; and
    // the type it was made for (empty: every type).
    std::map<std::string, std::set<std::pair<std::string, std::string>>> dataByType;
    std::string groupedType;
    bool groupingStale = false;
    // Another project was opened while the page was not shown: it is made when shown.
    bool reloadDue = false;
    // The table's row of each family.
    std::unordered_map<std::string, int> rowOfFamily;
    // Every family's label (OxHelper::imageLabels), made again when the families changed: the
    // table's rows and the tiles' tool tips name the images by them.
    std::map<std::string, std::string> familyLabels;
    // familyLabels for `families`, made only when they are other families than those labelled.
    void labelFamilies(const std::list<std::string>& families);
    RunFollower* follower = nullptr;
    std::string selectedTypeName;
    std::string previewKey;
    std::string previewRequested; // raw image id asked for last; other deliveries are dropped
    std::vector<std::string> rowFamilies;
    QListWidget* typeListWidget = nullptr;
    QStackedWidget* views = nullptr;
    QTableWidget* table = nullptr;
    QGraphicsView* tiles = nullptr;
    QGraphicsView* graph = nullptr;
    DataGraphicsView* preview = nullptr;
    QCheckBox* distribution = nullptr;
};

class PageOutputs : public OverviewStack
{
    Q_OBJECT
public:
    PageOutputs(XalSession* session, QWidget* parent);

    PageOutputsWidget* getPageOutputsWidget() const { return overview; }

private:
    PageOutputsWidget* overview;
};

} // namespace PageDatasNS
