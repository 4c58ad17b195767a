#pragma once
// The data page: the raw images of the open project grouped by sequence, as a searchable tree on
// the left and thumbnail tiles on the right (the user moves the splitter between them), with the
// held test images as a strip below. A tile group's heading reads as its tree row. A double
// click opens an image in the single-item page (with its transform panel), where the user steps
// through its group and holds or releases it.
//
// PageDatas is the page's stack (overview, single-item page); PageDatasWidget the overview. The
// overview's tile layout manager makes the one thumbnail provider that every page shares; the
// overview registers it with the session. GUI thread only. The project is fetched from the session
// each time; only whether it changed since the tiles were made is remembered (its address and the
// session's load count). A run is followed family by family (familyComputed): the page shows the
// project again only when a family's listed data changed, and the run's reports reload nothing.

#include <QModelIndex>
#include <QHash>
#include <QStyledItemDelegate>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "overviewstack.h"
#include "oxpproject.h"
#include "xalwidget.h"

class QGraphicsView;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class DataRulerGraphicsView;
class PageIndividualData;
class RunFollower;
class XalSession;

namespace PageDatasNS {

class GraphicsViewLayoutManager;

// Draws the Data tree's rows cut where they say least when the pane is too narrow for them: an
// image's row loses its start; a group's row keeps its name and the end of each folder it spans
// (its middle goes when even that does not fit). Every row's tool tip holds it whole.
class DataTreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The option a row is drawn with: its text (a group's folders cut to fit) and where it is cut.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    static Qt::TextElideMode elideMode(const QModelIndex& index);

    // A group's row over several folders in `room`: every folder, each cut so that what tells it
    // apart shows; when they cannot all be told, as many as can and how many more; when none can,
    // the count alone.
    static QString fitGroupRow(const QString& group, const QStringList& folders, const QFontMetrics& metrics, int room);

    mutable QHash<QString, QString> fitted; // a group row's text as fitted to a width (and font)
};

class PageDatasWidget : public XalWidget
{
    Q_OBJECT
public:
    PageDatasWidget(XalSession* session, QWidget* parent);
    ~PageDatasWidget() override;

    void setTypeNameCriteria(std::string typeName);
    std::string getNextLeft(const std::string& dataId);
    std::string getNextRight(const std::string& dataId);
    std::string neighbour(const std::string& dataId, int step);

    // For tests and screenshots.
    QTreeWidget* dataTree() const { return tree; }
    QLineEdit* searchLine() const { return search; }
    QGraphicsView* tileView() const { return tiles; }
    DataRulerGraphicsView* ruler() const { return rulerView; }
    GraphicsViewLayoutManager* layoutManager() const { return manager; }
    const Orvex::Kernel::XalDataGrouping& shownGrouping() const { return shown; }

signals:
    void dataSelected(std::string dataId, bool leftSibling, bool rightSibling);

public slots:
    void handleProjectLoaded();
    void handleGroupingUpdated();
    void handleSearchTextChanged(const QString& text);
    void handleSearchClicked();
    void handleClearSearch();
    void handleDataSelected(std::string dataId);
    void handleRulerTileClicked(const QString& tileId, Qt::MouseButton button);
    void handleTreeDatasCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void handleTreeDoubleClick(const QModelIndex& index);
    void handleDataHold(std::string dataId);
    void handleDataUnhold(std::string dataId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A reload: the project's grouping (false when there is none to show), then its tree and
    // tiles from it.
    bool groupProject();
    void drawProject();
    // The reload a project change asks for: the grouping now, the drawing at the next turn of
    // the event loop.
    void reloadInTurns();
    bool drawDue = false;
    void applySearch();
    // Shows the project again when what the families changed reach what the page shows (a run
    // seldom changes the data the page lists): only those families' members are looked at.
    void followFamilies(const std::set<std::string>& families,
                        const std::vector<Orvex::Kernel::OxProject::DataEntry>& entries);
    // Whether the page shows the open project (a reload made its tiles for it).
    bool showsCurrentProject();

    // What a tree row shows of a data item, and whether it has a tile; kept from one search to
    // the next (cleared whenever the project is shown anew).
    struct RowInfo
    {
        QString label;  // its family's label (OxHelper::imageLabel), also its tile's tool tip
        QString folder; // the label's folder part: empty for an image with no folder
        std::string family;
        bool image;
    };
    const RowInfo& rowInfo(Orvex::Kernel::OxProject* project, const std::string& id);
    // The text of a group's row: its name, and the folders it spans (groupFolderNames) when they
    // are several.
    static QString groupRowText(const QString& group, const QStringList& folders);
    // The folders as a group's row names them ("(no folder)" for images with none).
    static QStringList groupFolderNames(const std::set<QString>& folders);
    std::unordered_map<std::string, RowInfo> rows;
    // The folder part of every family's label, made with `rows` (the project's families at once).
    std::map<std::string, std::string> folderLabels;
    // The ids of `full` by family, ascending, made with it.
    std::unordered_map<std::string, std::vector<std::string>> fullByFamily;
    RunFollower* follower = nullptr;

    // The image the user opened last (and its family), whose group stays the session's current
    // group through redraws.
    std::string openedId;
    std::string openedFamily;
    // The project the tiles were made for, and the session's load count then (a new project may
    // take a closed one's address).
    Orvex::Kernel::OxProject* madeFor = nullptr;
    quint64 madeForLoad = 0;
    GraphicsViewLayoutManager* manager = nullptr;
    Orvex::Kernel::XalDataGrouping full;
    Orvex::Kernel::XalDataGrouping shown;
    std::string typeNameCriterion;
    DataRulerGraphicsView* rulerView = nullptr;
    QLabel* loaded = nullptr;
    QTreeWidget* tree = nullptr;
    QSplitter* panes = nullptr;
    QGraphicsView* tiles = nullptr;
    QPushButton* searchButton = nullptr;
    QLineEdit* search = nullptr;
    QPushButton* clearButton = nullptr;
};

class PageDatas : public OverviewStack
{
    Q_OBJECT
public:
    PageDatas(XalSession* session, QWidget* parent);

    PageDatasWidget* getPageDatasWidget() const { return overview; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    PageDatasWidget* overview;
};

} // namespace PageDatasNS
