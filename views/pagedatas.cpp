#include "pagedatas.h"

#include <QApplication>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "datarulergraphicsview.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "groupingneighbours.h"
#include "oxerror.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "pageindividualdata.h"
#include "runfollower.h"
#include "xalguard.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::Kernel::OxHelper;
using Orvex::Kernel::OxProject;
using Orvex::Kernel::XalDataGroup;

namespace PageDatasNS {

namespace {

// A group row's folders, as its row names them (only for a group over several folders).
constexpr int kGroupFoldersRole = Qt::UserRole + 2;

// "plate1 (2 folders: exp1/plate1, exp2/plate1)".
QString spanText(const QString& group, const QStringList& folders)
{
    return QStringLiteral("%1 (%2 folders: %3)").arg(group).arg(folders.size()).arg(folders.join(QStringLiteral(", ")));
}

// "plate1 (3 folders: exp1/plate1, exp2/plate1 and 1 more)": the first of a group's folders, and
// how many are left out.
QString spanTextWithMore(const QString& group, int count, const QStringList& named)
{
    return QStringLiteral("%1 (%2 folders: %3 and %4 more)")
        .arg(group)
        .arg(count)
        .arg(named.join(QStringLiteral(", ")))
        .arg(count - named.size());
}

const QChar kEllipsis(0x2026);

bool isNameBreak(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('-')
           || c == QLatin1Char(' ') || c == QLatin1Char('.');
}

// A folder of a group's row, in the parts that matter when it must be cut: what all the group's
// folders start with, what tells it apart from them, and what they all end with (the group's
// own name at least). The common parts end and start at a break in the names ("_", "/", ...), so
// that what tells a folder apart is read in whole words.
struct FolderParts
{
    QString whole, start, own, end;
    QString mark; // the shortest end of `own` (in whole words) that no other folder's has
};

std::vector<FolderParts> splitFolders(const QStringList& folders)
{
    int shortest = std::numeric_limits<int>::max();
    for (const QString& folder : folders)
        shortest = std::min(shortest, static_cast<int>(folder.size()));
    int head = 0;
    while (head < shortest
           && std::all_of(folders.begin(), folders.end(), [&](const QString& f) { return f[head] == folders[0][head]; }))
        ++head;
    while (head > 0 && !isNameBreak(folders[0][head - 1]))
        --head;
    int tail = 0;
    const auto fromEnd = [](const QString& f, int i) { return f[f.size() - 1 - i]; };
    while (head + tail < shortest && std::all_of(folders.begin(), folders.end(), [&](const QString& f) {
               return fromEnd(f, tail) == fromEnd(folders[0], tail);
           }))
        ++tail;
    while (tail > 0 && !isNameBreak(fromEnd(folders[0], tail - 1)))
        --tail;
    std::vector<FolderParts> parts;
    for (const QString& folder : folders) {
        const int own = static_cast<int>(folder.size()) - head - tail;
        parts.push_back({folder, folder.left(head), folder.mid(head, own), folder.right(tail), QString()});
    }
    // A folder that is no more than the parts all have in common keeps them whole.
    if (std::any_of(parts.begin(), parts.end(), [](const FolderParts& p) { return p.own.isEmpty(); }))
        for (FolderParts& p : parts)
            p = FolderParts{p.whole, QString(), p.whole, QString(), QString()};
    for (FolderParts& p : parts) {
        const int own = static_cast<int>(p.own.size());
        int mark = 1;
        const auto shared = [&](int length) {
            return std::any_of(parts.begin(), parts.end(), [&](const FolderParts& other) {
                return &other != &p && other.own.right(length) == p.own.right(length);
            });
        };
        while (mark < own && shared(mark))
            ++mark;
        while (mark < own && !isNameBreak(p.own[own - mark - 1]))
            ++mark;
        p.mark = p.own.right(mark);
    }
    return parts;
}

bool splitsAPair(const QString& text, int at)
{
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

// The ways a folder can be written, longest first, with their widths: whole; with the start it
// shares with the others cut from the left; only its own part, the common parts each an ellipsis;
// that part cut before its mark; the mark alone; the mark cut in its middle.
struct FolderForms
{
    // How much a form leaves out: the start, then the end too.
    enum Cut { Whole, Start, End };
    std::vector<QString> texts;
    std::vector<int> widths;
    std::vector<Cut> cuts;

    FolderForms(const FolderParts& folder, const QFontMetrics& metrics)
    {
        Cut cut = Whole;
        const auto add = [&](const QString& text) {
            texts.push_back(text);
            widths.push_back(metrics.horizontalAdvance(text));
            cuts.push_back(cut);
        };
        add(folder.whole);
        cut = Start;
        const QString lead = folder.start.isEmpty() ? QString() : QString(kEllipsis);
        const QString trail = folder.end.isEmpty() ? QString() : QString(kEllipsis);
        const int start = static_cast<int>(folder.start.size());
        for (int n = start - 1; n >= 0 && !lead.isEmpty(); --n)
            if (!splitsAPair(folder.start, start - n))
                add(lead + folder.start.right(n) + folder.own + folder.end);
        cut = End;
        if (!trail.isEmpty())
            add(lead + folder.own + trail);
        // Then what tells it apart from the others at the end of its own part ("…A…" for
        // "…greenhouse_A…" beside "…greenhouse_B…"), after as much of its start as fits (three
        // characters at least: fewer say nothing).
        const int own = static_cast<int>(folder.own.size());
        const int mark = static_cast<int>(folder.mark.size());
        for (int n = own - mark - 1; n >= 3; --n)
            if (!splitsAPair(folder.own, n))
                add(lead + folder.own.left(n) + kEllipsis + folder.mark + trail);
        if (mark < own)
            add(kEllipsis + folder.mark + trail);
        // A long mark is cut in its middle, down to four characters.
        for (int n = mark - 1; n >= std::min(4, mark); --n) {
            if (!splitsAPair(folder.mark, n / 2) && !splitsAPair(folder.mark, mark - (n - n / 2)))
                add(lead + folder.mark.left(n / 2) + kEllipsis + folder.mark.right(n - n / 2) + trail);
        }
    }

    // The longest form no wider than `width` that leaves out at least `least`, or -1.
    int fit(int width, Cut least = Whole) const
    {
        for (size_t i = 0; i < widths.size(); ++i)
            if (widths[i] <= width && cuts[i] >= least)
                return static_cast<int>(i);
        return -1;
    }
};

// The first `count` folders in `room`, each in its longest form within one width, the widest
// that lets them all fit (so that they read alike). Empty when they cannot.
QStringList fitFolders(const std::vector<FolderForms>& forms, int count, int room)
{
    // What the folders take at a width; -1 when one has no form that narrow.
    const auto usedAt = [&](int width) {
        int used = 0;
        for (int i = 0; i < count; ++i) {
            const int form = forms[static_cast<size_t>(i)].fit(width);
            if (form < 0)
                return -1;
            used += forms[static_cast<size_t>(i)].widths[static_cast<size_t>(form)];
        }
        return used;
    };
    // The narrowest width that keeps every folder is the widest of their narrowest forms. A wider
    // width never gives a narrower folder nor drops one: the widest that still fits is found by
    // halving.
    int low = 0;
    for (int i = 0; i < count; ++i) {
        const std::vector<int>& widths = forms[static_cast<size_t>(i)].widths;
        if (widths.empty())
            return {};
        low = std::max(low, *std::min_element(widths.begin(), widths.end()));
    }
    if (low > std::max(room, 0) || usedAt(low) > room)
        return {};
    for (int high = std::max(room, 0); low < high;) {
        const int width = high - (high - low) / 2;
        if (usedAt(width) <= room)
            low = width;
        else
            high = width - 1;
    }
    // When one folder leaves out the ending they share, all do (not "…D…, …F/plate3"): a
    // narrower form of each, so they still fit.
    FolderForms::Cut most = FolderForms::Whole;
    for (int i = 0; i < count; ++i) {
        const FolderForms& folder = forms[static_cast<size_t>(i)];
        most = std::max(most, folder.cuts[static_cast<size_t>(folder.fit(low))]);
    }
    QStringList shown;
    for (int i = 0; i < count; ++i) {
        const FolderForms& folder = forms[static_cast<size_t>(i)];
        int form = most == FolderForms::End ? folder.fit(low, FolderForms::End) : -1;
        if (form < 0)
            form = folder.fit(low);
        shown << folder.texts[static_cast<size_t>(form)];
    }
    return shown;
}

} // namespace

QString DataTreeDelegate::fitGroupRow(const QString& group, const QStringList& folders, const QFontMetrics& metrics,
                                      int room)
{
    const QString whole = spanText(group, folders);
    if (metrics.horizontalAdvance(whole) <= room)
        return whole;
    const int count = static_cast<int>(folders.size());
    std::vector<FolderForms> forms;
    for (const FolderParts& folder : splitFolders(folders))
        forms.emplace_back(folder, metrics);
    // The row with the first `named` folders, or empty when they do not fit.
    const auto rowOf = [&](int named) {
        const QStringList blanks(named, QString());
        const QString frame = named == count ? spanText(group, blanks) : spanTextWithMore(group, count, blanks);
        // The parts measured apart may take a pixel or two less than the text they make.
        for (int spare = 0; spare <= 4; spare += 2) {
            const QStringList shown = fitFolders(forms, named, room - metrics.horizontalAdvance(frame) - spare);
            if (shown.isEmpty())
                break;
            const QString text = named == count ? spanText(group, shown) : spanTextWithMore(group, count, shown);
            if (metrics.horizontalAdvance(text) <= room)
                return text;
        }
        return QString();
    };
    QString text = rowOf(count);
    if (!text.isEmpty())
        return text;
    // Fewer folders always leave more room: the most that fit are found by halving.
    for (int low = 1, high = count - 1; low <= high;) {
        const int named = low + (high - low) / 2;
        const QString fits = rowOf(named);
        if (fits.isEmpty()) {
            high = named - 1;
        } else {
            text = fits;
            low = named + 1;
        }
    }
    return text.isEmpty() ? QStringLiteral("%1 (%2 folders)").arg(group).arg(count) : text;
}

Qt::TextElideMode DataTreeDelegate::elideMode(const QModelIndex& index)
{
    // An image's row is its folder part and file name, which tell it apart from its group's other
    // rows at their ends ("..._greenhouse_A/plate1/a.jpg"): what a narrow pane leaves out is the
    // start. A group's row starts with its name, and ends with the last folder it spans.
    return index.parent().isValid() ? Qt::ElideLeft : Qt::ElideMiddle;
}

void DataTreeDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = elideMode(index);
    const QStringList folders = index.data(kGroupFoldersRole).toStringList();
    if (folders.size() < 2 || !option->rect.isValid())
        return;
    // A group's row over several folders that does not fit names them all, each cut so that what
    // tells it apart shows, or as many as fit and how many more (a plain cut would drop some).
    const QWidget* view = option->widget;
    const QStyle* style = view ? view->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, option, view).width() - 2 * margin;
    if (option->fontMetrics.horizontalAdvance(option->text) <= room)
        return;
    // A row is drawn again and again at one width: what it showed is kept for that width.
    const QString key = QString::number(room) + QLatin1Char(' ') + option->font.key() + QLatin1Char('\n') + option->text;
    auto kept = fitted.constFind(key);
    if (kept == fitted.constEnd()) {
        if (fitted.size() >= 512)
            fitted.clear();
        kept = fitted.insert(key, fitGroupRow(index.data(Qt::UserRole).toString(), folders, option->fontMetrics, room));
    }
    option->text = *kept;
    option->textElideMode = Qt::ElideRight; // only a group name too long for the row is cut
}

PageDatasWidget::PageDatasWidget(XalSession* session, QWidget* parent)
    : XalWidget(session, parent, QIcon(), tr("Data"), QStringLiteral("page_datas"))
{
    rulerView = new DataRulerGraphicsView(session, true);
    rulerView->setParent(this);
    rulerView->setObjectName(QStringLiteral("datasRuler"));
    loaded = new QLabel(QStringLiteral("Loaded data"), this);
    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("datasTree"));
    tree->setHeaderHidden(true);
    tree->setAlternatingRowColors(true);
    tree->setItemDelegate(new DataTreeDelegate(tree));
    tiles = new QGraphicsView(this);
    tiles->setObjectName(QStringLiteral("datasTileView"));
    searchButton = new QPushButton(QIcon(QStringLiteral("images/run.png")), QStringLiteral("Search"), this);
    searchButton->setFlat(true);
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("datasSearch"));
    clearButton = new QPushButton(QIcon(QStringLiteral("images/clear.png")), QString(), this);
    clearButton->setFlat(true);

    connect(tree, &QTreeWidget::doubleClicked, this, &PageDatasWidget::handleTreeDoubleClick);
    connect(tree, &QTreeWidget::currentItemChanged, this, &PageDatasWidget::handleTreeDatasCurrentItemChanged);
    connect(rulerView, &DataRulerGraphicsView::tileClicked, this, &PageDatasWidget::handleRulerTileClicked);
    connect(session, &XalSession::trackedDataChanged, rulerView, &DataRulerGraphicsView::trackedListUpdated);
    connect(searchButton, &QPushButton::clicked, this, [this] { handleSearchClicked(); });
    connect(search, &QLineEdit::textChanged, this, &PageDatasWidget::handleSearchTextChanged);
    connect(clearButton, &QPushButton::clicked, this, [this] { handleClearSearch(); });

    // The tree and the tiles share the page's width on a splitter: long folder names want a
    // wider tree, which the user can have at the tiles' expense.
    auto* leftPane = new QWidget(this);
    auto* left = new QVBoxLayout(leftPane);
    left->setContentsMargins(0, 0, 5, 0);
    left->addWidget(loaded, 0);
    left->addWidget(tree, 1);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(0);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->addStretch(1);
    searchRow->addWidget(searchButton, 0);
    searchRow->addWidget(search, 1);
    searchRow->addWidget(clearButton, 0);
    auto* rightPane = new QWidget(this);
    auto* right = new QVBoxLayout(rightPane);
    right->setSpacing(0);
    right->setContentsMargins(5, 0, 0, 0);
    right->addLayout(searchRow, 0);
    right->addWidget(tiles, 1);
    panes = new QSplitter(Qt::Horizontal, this);
    panes->setObjectName(QStringLiteral("datasPanes"));
    panes->setChildrenCollapsible(false);
    panes->addWidget(leftPane);
    panes->addWidget(rightPane);
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 3);
    auto* page = new QVBoxLayout(this);
    page->setSpacing(0);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(panes, 10);
    page->addSpacing(10);
    page->addWidget(rulerView, 1);

    follower = new RunFollower(
        session, this, "Data page refresh", [this] { return showsCurrentProject(); }, [this] { reloadInTurns(); },
        [this](const std::set<std::string>& families, const std::vector<OxProject::DataEntry>& entries) {
            followFamilies(families, entries);
        });
}

PageDatasWidget::~PageDatasWidget()
{
    delete manager;
}

void PageDatasWidget::setTypeNameCriteria(std::string typeName) { typeNameCriterion = std::move(typeName); }

void PageDatasWidget::handleProjectLoaded()
{
    if (groupProject())
        drawProject();
}

void PageDatasWidget::reloadInTurns()
{
    // The grouping in this turn, the tree and the tiles in the next: at thousands of photographs
    // each is a fair part of a frame, and together they would hold the window.
    if (!groupProject())
        return;
    drawDue = true;
    QMetaObject::invokeMethod(
        this, [this] {
            if (drawDue)
                drawProject();
        },
        Qt::QueuedConnection);
}

bool PageDatasWidget::groupProject()
{
    drawDue = false;
    OxProject* project = getProject();
    if (!manager || madeFor != project || madeForLoad != session->getProjectLoads()) {
        delete manager;
        manager = new GraphicsViewLayoutManager(session, tiles, true);
        connect(manager, &GraphicsViewLayoutManager::dataSelected, this, &PageDatasWidget::handleDataSelected);
        connect(manager, &GraphicsViewLayoutManager::dataHold, this, &PageDatasWidget::handleDataHold);
        connect(manager, &GraphicsViewLayoutManager::dataUnhold, this, &PageDatasWidget::handleDataUnhold);
        // A tile is named as its tree row is.
        manager->setTileLabels([this](const std::string& id) {
            const auto row = rows.find(id);
            return row != rows.end() ? row->second.label : QString();
        });
        madeFor = project;
        madeForLoad = session->getProjectLoads();
        // The rows of the project before go with its tiles: until the drawing, none is shown.
        tree->clear();
        openedId.clear();
        openedFamily.clear();
        session->setThumbnailProvider(manager->getThumbnailsProvider());
    }
    if (!project) {
        manager->clear();
        tree->clear();
        return false;
    }
    follower->clear(); // what they changed is shown now
    return runGuarded(session, "Data page refresh", [&] {
        rows.clear(); // the project may have changed since
        folderLabels = OxHelper::imageFolderLabels(project->getSourceIds());
        full = project->groupData({{"type_name", typeNameCriterion}, {"metadata:sequence", ""}});
        fullByFamily.clear();
        for (const XalDataGroup& group : full)
            for (const std::string& id : group.ids)
                fullByFamily[rowInfo(project, id).family].push_back(id);
        for (auto& family : fullByFamily)
            std::sort(family.second.begin(), family.second.end());
        shown = full;
    });
}

void PageDatasWidget::drawProject()
{
    drawDue = false;
    if (!showsCurrentProject())
        return; // another project since: its own reload shows it
    if (!runGuarded(session, "Data page refresh", [&] { applySearch(); }))
        return;
    manager->relabelTiles(); // tiles kept from before the reload
    // A splitter places its panes when it is shown: a page not shown yet has them placed now, so
    // that its tiles are laid out for the width they will have.
    if (!isVisible()) {
        layout()->activate();
        panes->refresh();
        for (int i = 0; i < panes->count(); ++i)
            panes->widget(i)->layout()->activate();
    }
    manager->setWidth(tiles->width());
    manager->handleTrackedDataChanged();
}

bool PageDatasWidget::showsCurrentProject()
{
    return manager && madeFor == getProject() && madeForLoad == session->getProjectLoads();
}

void PageDatasWidget::followFamilies(const std::set<std::string>& families,
                                     const std::vector<OxProject::DataEntry>& entries)
{
    std::unordered_map<std::string, std::vector<std::string>> now;
    for (const OxProject::DataEntry& entry : entries)
        if (typeNameCriterion.empty() || entry.type == typeNameCriterion)
            now[entry.family].push_back(entry.id);
    const std::vector<std::string> none;
    for (const std::string& family : families) {
        const auto fresh = now.find(family);
        const auto listed = fullByFamily.find(family);
        std::vector<std::string> ids = fresh == now.end() ? none : fresh->second;
        std::sort(ids.begin(), ids.end());
        if (ids != (listed == fullByFamily.end() ? none : listed->second)) {
            handleProjectLoaded();
            return;
        }
    }
}

void PageDatasWidget::applySearch()
{
    // Typing before a project has been shown has nothing to filter.
    OxProject* project = getProject();
    if (!manager || !project || project != madeFor || madeForLoad != session->getProjectLoads())
        return;
    shown = project->filterGrouping(&full, toKernel(search->text()));
    handleGroupingUpdated();
}

const PageDatasWidget::RowInfo& PageDatasWidget::rowInfo(OxProject* project, const std::string& id)
{
    auto known = rows.find(id);
    if (known == rows.end()) {
        std::string family = project->getDataFamilyId(id);
        const auto folder = folderLabels.find(family);
        const QString file = fromKernel(OxHelper::extractFileName(family));
        RowInfo info;
        info.folder = folder != folderLabels.end() ? fromKernel(folder->second) : QString();
        info.label = info.folder.isEmpty() ? file : info.folder + QLatin1Char('/') + file;
        info.family = std::move(family);
        info.image = project->getTypeName(id).find("image") != std::string::npos;
        known = rows.emplace(id, std::move(info)).first;
    }
    return known->second;
}

QStringList PageDatasWidget::groupFolderNames(const std::set<QString>& folders)
{
    QStringList names;
    for (const QString& folder : folders)
        names << (folder.isEmpty() ? QStringLiteral("(no folder)") : folder);
    return names;
}

QString PageDatasWidget::groupRowText(const QString& group, const QStringList& folders)
{
    // A sequence is the name of the folder holding the image: folders of one name in several
    // places (one plate in two experiments) make one group, which says so.
    return folders.size() < 2 ? group : spanText(group, folders);
}

void PageDatasWidget::handleSearchTextChanged(const QString&) { applySearch(); }
void PageDatasWidget::handleSearchClicked() { applySearch(); }
void PageDatasWidget::handleClearSearch() { search->clear(); }

void PageDatasWidget::handleGroupingUpdated()
{
    OxProject* project = getProject();
    if (!manager || !project) {
        session->clearCurrentGroup();
        return;
    }
    std::set<std::string> shownNames;
    for (const XalDataGroup& group : shown)
        shownNames.insert(group.getGroupName());
    for (const std::string& id : manager->getGroups())
        if (!shownNames.count(id))
            manager->removeGroup(id);

    // The current group is that of the image the user opened last (a redraw follows every reload,
    // and the transform panel applies to this group): the first shown group that holds it, or
    // its family when a transform has put another item in its place; cleared when none does.
    const XalDataGroup* current = nullptr;

    // The tree is built apart and put in at once: rows added one by one to a shown tree cost a
    // model update each, which on thousands of images is most of a keystroke. Its signals wait
    // meanwhile (the rows it would make current on the way mean nothing).
    const QSignalBlocker quiet(tree);
    tree->clear();
    QList<QTreeWidgetItem*> groupRows;
    std::vector<std::string> groupOrder;
    for (const XalDataGroup& group : shown) {
        const std::string name = group.getGroupName();
        const QString qname = fromKernel(name);
        auto* groupRow = new QTreeWidgetItem();
        groupRow->setData(0, Qt::UserRole, qname);
        groupRows.append(groupRow);
        std::vector<std::string> images; // the group's tiles, in the tree's order
        std::set<QString> folders;       // the folders its rows lie in
        QList<QTreeWidgetItem*> rows;
        rows.reserve(static_cast<int>(group.ids.size()));
        for (const std::string& id : group.ids) {
            const RowInfo& info = rowInfo(project, id);
            folders.insert(info.folder);
            auto* row = new QTreeWidgetItem(QStringList(info.label));
            row->setToolTip(0, info.label);
            row->setData(0, Qt::UserRole, qname);
            row->setData(0, Qt::UserRole + 1, fromKernel(id));
            rows.append(row);
            if (!current && !openedId.empty() && (id == openedId || (!openedFamily.empty() && info.family == openedFamily)))
                current = &group;
            if (info.image)
                images.push_back(id);
        }
        // The group's tiles are headed as its row reads (the folders it spans among them).
        const QStringList folderNames = groupFolderNames(folders);
        const QString text = groupRowText(qname, folderNames);
        // Tiles come and go in batches, so that a search over thousands of images lays the
        // groups out once rather than once per tile; kept tiles keep their thumbnails.
        if (!images.empty() && !manager->hasGroup(name))
            manager->addGroup(name, text);
        if (manager->hasGroup(name)) {
            manager->setGroupTitle(name, text);
            manager->setData(name, images);
            groupOrder.push_back(name);
        }
        groupRow->setText(0, text);
        groupRow->setToolTip(0, text);
        if (folderNames.size() >= 2)
            groupRow->setData(0, kGroupFoldersRole, folderNames);
        groupRow->addChildren(rows);
    }
    manager->orderGroups(groupOrder);
    tree->addTopLevelItems(groupRows);
    tree->expandAll();
    if (current)
        session->setCurrentGroup(*current);
    else
        session->clearCurrentGroup();
    if (!shown.empty())
        manager->moveToGroup(shown.front().getGroupName());
}

void PageDatasWidget::handleDataSelected(std::string id)
{
    openedId = id;
    OxProject* project = getProject();
    openedFamily = project && !id.empty() ? project->getDataFamilyId(id) : std::string();
    bool found = false;
    for (const XalDataGroup& group : shown) {
        if (std::find(group.ids.begin(), group.ids.end(), id) != group.ids.end()) {
            session->setCurrentGroup(group);
            found = true;
            break;
        }
    }
    if (!found)
        session->clearCurrentGroup();
    const bool hasLeft = !getNextLeft(id).empty();
    const bool hasRight = !getNextRight(id).empty();
    emit dataSelected(id, hasLeft, hasRight);
}

std::string PageDatasWidget::neighbour(const std::string& id, int step)
{
    return neighbourInGrouping(getProject(), shown, id, step, "rawimage");
}

std::string PageDatasWidget::getNextLeft(const std::string& id) { return neighbour(id, -1); }
std::string PageDatasWidget::getNextRight(const std::string& id) { return neighbour(id, +1); }

void PageDatasWidget::handleTreeDatasCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    if (!current || !manager)
        return;
    const QString group = current->data(0, Qt::UserRole).toString();
    if (!group.isEmpty())
        manager->moveToGroup(toKernel(group));
}

void PageDatasWidget::handleTreeDoubleClick(const QModelIndex& index)
{
    const std::string id = index.model() ? toKernel(index.data(Qt::UserRole + 1).toString()) : std::string();
    handleDataSelected(id);
}

void PageDatasWidget::handleRulerTileClicked(const QString& tileId, Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        handleDataSelected(toKernel(tileId));
    else
        handleDataUnhold(toKernel(tileId));
}

void PageDatasWidget::handleDataHold(std::string id)
{
    OxProject* project = getProject();
    if (project && project->trackData(id))
        session->raiseTrackedDataChanged();
}

void PageDatasWidget::handleDataUnhold(std::string id)
{
    if (OxProject* project = getProject())
        project->untrackData(id);
    session->raiseTrackedDataChanged();
}

void PageDatasWidget::showEvent(QShowEvent* event)
{
    XalWidget::showEvent(event);
    Orvex::Kernel::logTo(session->getLogger(), "gui", Orvex::LogLevel::LLINFO, "%s", "Datas page open");
    tiles->setFocus(Qt::OtherFocusReason);
}

// ---- the page's stack --------------------------------------------------------------------------

PageDatas::PageDatas(XalSession* session, QWidget* parent)
    : OverviewStack(parent), overview(new PageDatasWidget(session, parent))
{
    auto* individual = new PageIndividualData(session, parent, true);
    setPages(overview, individual, [this](const std::string& id, int step) { return overview->neighbour(id, step); });
    // The single-item page has its item before the stack turns to it.
    connect(overview, &PageDatasWidget::dataSelected, individual, &PageIndividualData::setData);
    connect(overview, &PageDatasWidget::dataSelected, this, [this](std::string id, bool, bool) { handleDataSelected(id); });
    connect(individual, &PageIndividualData::dataHold, overview, &PageDatasWidget::handleDataHold);
    connect(individual, &PageIndividualData::dataUnhold, overview, &PageDatasWidget::handleDataUnhold);
}

void PageDatas::showEvent(QShowEvent* event)
{
    OverviewStack::showEvent(event);
    setCurrentIndex(0);
}

} // namespace PageDatasNS
