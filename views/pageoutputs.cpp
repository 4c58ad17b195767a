#include "pageoutputs.h"

#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "datagraphicsview.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "groupingneighbours.h"
#include "iasyncimageprovider.h"
#include "oxerror.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpserializationinfo.h"
#include "outputsmath.h"
#include "pageindividualdata.h"
#include "runfollower.h"
#include "xalfeaturetreenode.h"
#include "xalguard.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::Kernel::OxHelper;
using Orvex::Kernel::OxProject;
using Orvex::Kernel::XalDataGrouping;

namespace PageDatasNS {

PageOutputsWidget::PageOutputsWidget(XalSession* session, QWidget* parent)
    : XalWidget(session, parent, QIcon(), tr("Outputs"), QStringLiteral("page_outputs"))
{
    typeListWidget = new QListWidget(this);
    typeListWidget->setObjectName(QStringLiteral("outputsTypeList"));
    views = new QStackedWidget(this);
    views->setObjectName(QStringLiteral("outputsViewStack"));
    tiles = new QGraphicsView(views);
    tiles->setObjectName(QStringLiteral("outputsTileView"));
    table = new QTableWidget(views);
    table->setObjectName(QStringLiteral("outputsValueTable"));
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    graph = new QGraphicsView(views);
    graph->setObjectName(QStringLiteral("outputsGraphView"));
    graph->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    graph->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview = new DataGraphicsView(this);
    preview->setObjectName(QStringLiteral("outputsPreview"));
    preview->setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    preview->setResizeAnchor(QGraphicsView::AnchorViewCenter);
    preview->setDragMode(QGraphicsView::ScrollHandDrag);
    distribution = new QCheckBox(QStringLiteral("Show Distribution"), this);
    distribution->setChecked(false);
    distribution->hide(); // wired, but not part of the page's layout

    views->addWidget(tiles);
    views->addWidget(table);
    views->addWidget(graph);
    graph->setScene(new QGraphicsScene(graph));

    connect(typeListWidget, &QListWidget::currentItemChanged, this, &PageOutputsWidget::handleTypeNameSelected);
    connect(distribution, &QCheckBox::clicked, this, [this] { handleDistributionClicked(); });
    connect(table, &QTableWidget::itemClicked, this, &PageOutputsWidget::handleItemClicked);

    auto* left = new QVBoxLayout;
    left->addWidget(typeListWidget, 1);
    auto* right = new QHBoxLayout;
    right->addWidget(views, 4);
    right->addWidget(preview, 2);
    auto* page = new QHBoxLayout(this);
    page->addLayout(left, 1);
    page->addLayout(right, 3);
    preview->hide();

    follower = new RunFollower(
        session, this, "Outputs page refresh", [this] { return showsCurrentProject(); },
        [this] { reloadWhenShown(); },
        [this](const std::set<std::string>& families, const std::vector<OxProject::DataEntry>& entries) {
            followFamilies(families, entries);
        });
}

PageOutputsWidget::~PageOutputsWidget()
{
    if (IAsyncImageProvider* provider = session->getThumbnailProvider())
        provider->cancelConsumer(this);
    delete manager;
}

QString PageOutputsWidget::featureLabel(const std::string& type)
{
    XalFeatureTreeNode* node = session->getFeatureTreeNode(type);
    return node ? node->screenName : fromKernel(type);
}

void PageOutputsWidget::reloadWhenShown()
{
    // Another project behind another page is not made yet: its opening would wait for tiles no
    // one sees. It is made as the page comes to the front; the tiles of the project that is no
    // longer open go now.
    if (isVisible() || showsCurrentProject()) {
        handleProjectLoaded();
        return;
    }
    reloadDue = true;
    delete manager;
    manager = nullptr;
}

void PageOutputsWidget::showEvent(QShowEvent* event)
{
    XalWidget::showEvent(event);
    if (reloadDue)
        handleProjectLoaded();
}

void PageOutputsWidget::handleProjectLoaded()
{
    reloadDue = false;
    OxProject* project = getProject();
    if (!manager || madeFor != project || madeForLoad != session->getProjectLoads()) {
        delete manager;
        manager = new GraphicsViewLayoutManager(session, tiles, false);
        connect(manager, &GraphicsViewLayoutManager::dataSelected, this, &PageOutputsWidget::handleDataSelected);
        // A tile is named as its image's row of the table is.
        manager->setTileLabels([this](const std::string& id) {
            OxProject* shown = getProject();
            const auto label = shown ? familyLabels.find(shown->getDataFamilyId(id)) : familyLabels.end();
            return label != familyLabels.end() ? fromKernel(label->second) : QString();
        });
        madeFor = project;
        madeForLoad = session->getProjectLoads();
    }
    // The list is refilled quietly and the trait the user chose stays chosen: every run's end,
    // import and progress report comes here, and each shows the chosen trait again with the
    // values the project holds now.
    const std::string chosen = selectedTypeName;
    const bool previewShown = !preview->isHidden();
    {
        const QSignalBlocker quiet(typeListWidget);
        typeListWidget->clear();
        for (XalFeatureTreeNode* node : session->getAllFeatures()) {
            auto* item = new QListWidgetItem(node->screenName, typeListWidget);
            item->setData(Qt::UserRole, fromKernel(node->getNodeId()));
        }
        typeListWidget->sortItems(Qt::AscendingOrder);
    }
    QListWidgetItem* chosenItem = nullptr;
    for (int i = 0; !chosen.empty() && i < typeListWidget->count() && !chosenItem; ++i)
        if (toKernel(typeListWidget->item(i)->data(Qt::UserRole).toString()) == chosen)
            chosenItem = typeListWidget->item(i);
    if (chosenItem) {
        const QSignalBlocker quiet(typeListWidget);
        typeListWidget->setCurrentItem(chosenItem);
    } else if (!chosen.empty()) {
        selectedTypeName.clear(); // the trait is gone: back to the tiles of every image type
        preview->hide();
        views->setCurrentWidget(tiles);
    }
    if (!project)
        return;
    follower->clear(); // what they changed is shown now
    runGuarded(session, "Outputs page refresh", [&] {
        labelFamilies(project->getSourceIds());
        if (chosenItem && chosen.find("image") != std::string::npos) {
            selectTypeName(chosen); // its tiles
            return;
        }
        regroup(std::string());
        if (!chosenItem)
            return;
        // The table again, with the row preview where it was.
        const std::string previewFamily = previewKey;
        selectTypeName(chosen);
        if (distribution->isChecked())
            updateGraph();
        if (previewShown) {
            const auto row = std::find(rowFamilies.begin(), rowFamilies.end(), previewFamily);
            if (row != rowFamilies.end())
                handleItemClicked(table->item(static_cast<int>(row - rowFamilies.begin()), 0));
        }
    });
}

void PageOutputsWidget::regroup(const std::string& typeFilter)
{
    groupedType = typeFilter;
    dataByType.clear();
    groupingStale = true;
    if (OxProject* project = getProject())
        for (OxProject::DataEntry& entry : project->getDataEntries(nullptr))
            if (typeFilter.empty() || entry.type == typeFilter)
                dataByType[entry.type].emplace(std::move(entry.family), std::move(entry.id));
    showTiles();
}

const XalDataGrouping& PageOutputsWidget::currentGrouping()
{
    if (groupingStale) {
        // As groupData makes it: a group per type, by type name; within, by family, then id.
        grouping.clear();
        for (const auto& type : dataByType) {
            Orvex::Kernel::XalDataGroup group;
            for (const auto& member : type.second)
                group.ids.push_back(member.second);
            grouping.push_back(std::move(group));
        }
        groupingStale = false;
    }
    return grouping;
}

void PageOutputsWidget::showTiles()
{
    if (!manager)
        return;
    manager->clear();
    if (!getProject())
        return;
    // Tiles are added per type in batches (one layout per batch), by type name as the grouping
    // has them.
    for (const auto& type : dataByType) {
        if (type.first.find("image") == std::string::npos)
            continue;
        std::vector<std::string> ids;
        ids.reserve(type.second.size());
        for (const auto& member : type.second)
            ids.push_back(member.second);
        if (!manager->hasGroup(type.first))
            manager->addGroup(type.first, featureLabel(type.first));
        manager->addData(type.first, ids);
    }
}

bool PageOutputsWidget::showsCurrentProject()
{
    return manager && madeFor == getProject() && madeForLoad == session->getProjectLoads();
}

void PageOutputsWidget::followFamilies(const std::set<std::string>& families,
                                       const std::vector<OxProject::DataEntry>& entries)
{
    runGuarded(session, "Outputs page refresh", [&] {
        // The families' data now, by type and family; and the value of the chosen trait.
        std::map<std::string, std::map<std::string, std::vector<std::string>>> now;
        std::map<std::string, const OxProject::DataEntry*> valueOf;
        for (const OxProject::DataEntry& entry : entries) {
            if (entry.type == selectedTypeName && !valueOf.count(entry.family))
                valueOf.emplace(entry.family, &entry); // the family's first of the type
            if (groupedType.empty() || entry.type == groupedType)
                now[entry.type][entry.family].push_back(entry.id);
        }
        for (auto& type : now)
            for (auto& family : type.second) {
                std::sort(family.second.begin(), family.second.end()); // as the members order them
                family.second.erase(std::unique(family.second.begin(), family.second.end()), family.second.end());
            }
        std::set<std::string> types;
        for (const auto& type : dataByType)
            types.insert(type.first);
        for (const auto& type : now)
            types.insert(type.first);
        const std::vector<std::string> none;
        // Behind the table (or the graph) the tiles are left as they are: every way back to them
        // makes them again.
        const bool tilesShown = manager && views->currentWidget() == tiles;
        // The groups are laid out once, after every change of this turn.
        struct LayoutHold {
            GraphicsViewLayoutManager* manager;
            explicit LayoutHold(GraphicsViewLayoutManager* m) : manager(m) { if (manager) manager->holdLayout(true); }
            ~LayoutHold() { if (manager) manager->holdLayout(false); }
        } hold(tilesShown ? manager : nullptr);
        bool newGroup = false;
        for (const std::string& type : types) {
            auto& members = dataByType[type];
            const auto fresh = now.find(type);
            const bool tiled = tilesShown && type.find("image") != std::string::npos;
            GraphicsSceneGroup* group = tiled ? manager->getGroup(type) : nullptr;
            // The group's tiles stand for the members, in their order: a family's tiles are
            // replaced where they stand and no other tile is touched. A group out of step with
            // them is made again from them.
            const bool inStep = group ? group->getTiles().size() == members.size() : members.empty();
            bool changed = false;
            for (const std::string& family : families) {
                const std::vector<std::string>* ids = &none;
                if (fresh != now.end()) {
                    const auto f = fresh->second.find(family);
                    if (f != fresh->second.end())
                        ids = &f->second;
                }
                // The family's members of the type as shown: (family, id) pairs sort by family.
                auto first = members.lower_bound({family, std::string()});
                auto last = first;
                std::vector<std::string> shownIds;
                while (last != members.end() && last->first == family)
                    shownIds.push_back((last++)->second);
                if (shownIds == *ids)
                    continue;
                changed = true;
                if (tiled && inStep && !group && !ids->empty()) {
                    group = manager->addGroup(type, featureLabel(type)); // the type's first tiles
                    newGroup = true;
                }
                if (tiled && inStep && group) {
                    const auto label = familyLabels.find(family);
                    manager->replaceData(type, static_cast<size_t>(std::distance(members.begin(), first)),
                                         shownIds.size(), *ids,
                                         label != familyLabels.end() ? fromKernel(label->second) : QString());
                }
                members.erase(first, last);
                for (const std::string& id : *ids)
                    members.emplace(family, id);
            }
            groupingStale = groupingStale || changed;
            if (members.empty()) {
                dataByType.erase(type); // no group of its own any more, or never had one
                if (changed && tiled)
                    manager->removeGroup(type);
                continue;
            }
            if (!changed || !tiled || inStep)
                continue;
            std::vector<std::string> ids;
            ids.reserve(members.size());
            for (const auto& member : members)
                ids.push_back(member.second);
            if (!manager->hasGroup(type)) {
                manager->addGroup(type, featureLabel(type));
                newGroup = true;
            }
            manager->setData(type, ids);
        }
        if (newGroup) {
            std::vector<std::string> order;
            for (const auto& type : dataByType)
                order.push_back(type.first);
            manager->orderGroups(order);
        }

        // The table of a numerical trait: the families' values.
        if (selectedTypeName.empty() || selectedTypeName.find("image") != std::string::npos || rowFamilies.empty())
            return;
        // Only the names' column is sized to its contents (the values' column, the last one,
        // stretches): the widths stay as they are.
        for (const std::string& family : families) {
            const auto row = rowOfFamily.find(family);
            if (row == rowOfFamily.end())
                continue;
            const auto value = valueOf.find(family);
            showValue(row->second, value == valueOf.end() ? nullptr : value->second);
        }
        if (distribution->isChecked())
            updateGraph();
        if (!preview->isHidden() && families.count(previewKey)) {
            const auto row = rowOfFamily.find(previewKey);
            if (row != rowOfFamily.end())
                handleItemClicked(table->item(row->second, 0));
        }
    });
}

void PageOutputsWidget::handleTypeNameSelected(QListWidgetItem* cur, QListWidgetItem*)
{
    if (!cur)
        return;
    selectTypeName(toKernel(cur->data(Qt::UserRole).toString()));
    if (distribution->isChecked())
        updateGraph();
}

void PageOutputsWidget::labelFamilies(const std::list<std::string>& families)
{
    // An image's label depends on the other images only: the labels stand while the images do.
    const bool same = familyLabels.size() == families.size() &&
                      std::all_of(families.begin(), families.end(),
                                  [&](const std::string& family) { return familyLabels.count(family) != 0; });
    if (!same)
        familyLabels = Orvex::Kernel::OxHelper::imageLabels(families);
}

void PageOutputsWidget::selectTypeName(std::string type)
{
    preview->hide();
    selectedTypeName = type;
    OxProject* project = getProject();
    if (type.find("image") != std::string::npos) {
        views->setCurrentWidget(tiles);
        if (manager)
            manager->clear();
        if (project)
            regroup(type);
        return;
    }

    views->setCurrentWidget(table);
    table->clear();
    rowFamilies.clear();
    rowOfFamily.clear();
    const std::list<std::string> families = project ? project->getSourceIds() : std::list<std::string>();
    table->setRowCount(static_cast<int>(families.size()));
    table->setColumnCount(2);
    table->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Data Id")));
    XalFeatureTreeNode* node = session->getFeatureTreeNode(type);
    table->setHorizontalHeaderItem(1, new QTableWidgetItem(node ? node->screenName : fromKernel(type)));
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    int row = 0;
    // Each image by its folder (with as many folders above as tell it from the project's other
    // folders of photographs, the same for all its images) and its file name.
    labelFamilies(families);
    for (const std::string& family : families) {
        auto* name = new QTableWidgetItem(fromKernel(familyLabels.at(family)));
        name->setFlags(flags);
        table->setItem(row, 0, name);
        rowFamilies.push_back(family);
        rowOfFamily.emplace(family, row);
        fillValue(row, family);
        ++row;
    }
    table->resizeColumnsToContents();
}

void PageOutputsWidget::fillValue(int row, const std::string& family)
{
    OxProject* project = getProject();
    const std::string id = project ? project->getProperDataFromFamily(family, selectedTypeName, Orvex::dr_prod)
                                   : std::string();
    std::shared_ptr<Orvex::XalDataHeader> header = id.empty() ? nullptr : project->getHeader(id, false);
    if (!header || header->properties.empty()) {
        showValue(row, nullptr);
        return;
    }
    OxProject::DataEntry entry;
    entry.id = id;
    entry.value = header->getProperty<std::string>("value");
    entry.tags = header->getProperty<std::string>("metadata:tags");
    if (Orvex::Kernel::OxHelper::isNoValueText(entry.value))
        entry.noValueReason =
            header->getProperty<std::string>(std::string(Orvex::kHistoryMessagesPrefix) + Orvex::kNoValueMessage);
    showValue(row, &entry);
}

void PageOutputsWidget::showValue(int row, const OxProject::DataEntry* datum)
{
    if (!datum) {
        delete table->takeItem(row, 1);
        return;
    }
    Orvex::XalObjectMetadata metadata;
    metadata["tags"] = datum->tags;
    // A value that does not exist for the image is an empty cell, as a value not computed is,
    // with the reason in its tool tip.
    const bool noValue = Orvex::Kernel::OxHelper::isNoValueText(datum->value);
    const QString text =
        noValue ? QString() : fromKernel(Orvex::Kernel::OxHelper::valueText(datum->value) + unitSuffix(metadata.tags()));
    QString why;
    if (noValue)
        why = QStringLiteral("No value: ") + (datum->noValueReason.empty()
                                                  ? QStringLiteral("it does not exist for this image")
                                                  : fromKernel(datum->noValueReason));
    QTableWidgetItem* value = table->item(row, 1);
    if (!value) {
        value = new QTableWidgetItem();
        value->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, 1, value);
    }
    value->setText(text);
    value->setToolTip(why);
}

void PageOutputsWidget::handleItemClicked(QTableWidgetItem* item)
{
    OxProject* project = getProject();
    if (item && project && !rowFamilies.empty() && item->tableWidget()) {
        const int row = item->row();
        if (row >= 0 && static_cast<size_t>(row) < rowFamilies.size()) {
            const std::string raw =
                project->getProperDataFromFamily(rowFamilies[static_cast<size_t>(row)], "rawimage", Orvex::dr_prod);
            IAsyncImageProvider* provider = session->getThumbnailProvider();
            if (!raw.empty() && provider) {
                previewKey = rowFamilies[static_cast<size_t>(row)];
                previewRequested = raw;
                provider->provideImage(fromKernel(raw), this, false);
                preview->show();
                return;
            }
        }
    }
    preview->hide();
}

void PageOutputsWidget::consumeImage(const QString& id, QImage image)
{
    // Only the image asked for last is shown: quick clicks on several rows never show a late
    // delivery under another row.
    if (toKernel(id) != previewRequested)
        return;
    QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.height() == 0)
        return;
    preview->clearTile();
    preview->setTile(pixmap, true, previewKey);
}

void PageOutputsWidget::handleDataSelected(std::string id)
{
    const bool hasLeft = !getNextLeft(id).empty();
    const bool hasRight = !getNextRight(id).empty();
    emit dataSelected(id, hasLeft, hasRight);
}

std::string PageOutputsWidget::neighbour(const std::string& id, int step)
{
    return neighbourInGrouping(getProject(), currentGrouping(), id, step, selectedTypeName);
}

std::string PageOutputsWidget::getNextLeft(const std::string& id) { return neighbour(id, -1); }
std::string PageOutputsWidget::getNextRight(const std::string& id) { return neighbour(id, +1); }

// ---- the page's stack --------------------------------------------------------------------------

PageOutputs::PageOutputs(XalSession* session, QWidget* parent)
    : OverviewStack(parent), overview(new PageOutputsWidget(session, parent))
{
    // Without the transform panel; holding is the data page's.
    auto* individual = new PageIndividualData(session, parent, false);
    setPages(overview, individual, [this](const std::string& id, int step) { return overview->neighbour(id, step); });
    connect(overview, &PageOutputsWidget::dataSelected, individual, &PageIndividualData::setData);
    connect(overview, &PageOutputsWidget::dataSelected, this, [this](std::string id, bool, bool) { handleDataSelected(id); });
}

} // namespace PageDatasNS
