#include "wexelgui/qt/data_views.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace wexel::lumo {

namespace {

// Qt counts rows and columns in int.
int clampCount(size_t n) { return int(std::min<size_t>(n, size_t(INT_MAX))); }

QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A width from a script in Qt's pixels.
int pixels(double w) {
  if (!(w > 0)) return 0;
  return int(std::min(std::round(w), double(QWIDGETSIZE_MAX)));
}

}  // namespace

// The models share how a new copy replaces the old one: the rows (or
// columns) that came are inserted at the end and those that went removed
// from it, the copy being swapped in between, so a view keeps everything
// that still exists.
class FlatModel : public QAbstractItemModel {
 public:
  using QAbstractItemModel::QAbstractItemModel;

  QModelIndex index(int row, int col, const QModelIndex& parent) const override {
    return !parent.isValid() && hasIndex(row, col, parent) ? createIndex(row, col) : QModelIndex();
  }
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : cols_; }
  Qt::ItemFlags flags(const QModelIndex& i) const override {
    return i.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
  }

 protected:
  // Makes the shape (rows, cols) with `swap`, which puts the new copy in
  // place and is called exactly once.
  void reshape(int rows, int cols, const std::function<void()>& swap) {
    bool swapped = false;
    auto once = [&] {
      if (!swapped) swap();
      swapped = true;
    };
    int keptRows = std::min(rows_, rows), keptCols = std::min(cols_, cols);
    if (rows > rows_) {
      beginInsertRows({}, rows_, rows - 1);
      once();
      rows_ = rows;
      endInsertRows();
    } else if (rows < rows_) {
      beginRemoveRows({}, rows, rows_ - 1);
      once();
      rows_ = rows;
      endRemoveRows();
    }
    if (cols > cols_) {
      beginInsertColumns({}, cols_, cols - 1);
      once();
      cols_ = cols;
      endInsertColumns();
    } else if (cols < cols_) {
      beginRemoveColumns({}, cols, cols_ - 1);
      once();
      cols_ = cols;
      endRemoveColumns();
    }
    once();
    if (keptRows > 0 && keptCols > 0) emit dataChanged(index(0, 0, {}), index(keptRows - 1, keptCols - 1, {}));
  }

  // The shape views know; the copy may already be larger or smaller.
  int rows_ = 0, cols_ = 0;
};

class ListModel final : public FlatModel {
 public:
  ListModel(TextColumn rows, QObject* parent) : FlatModel(parent), text_(std::move(rows)) {
    rows_ = clampCount(text_.size());
    cols_ = 1;
  }

  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole || !i.isValid() || i.column() != 0) return {};
    return qtext(text_.at(size_t(i.row())));
  }

  void replace(TextColumn next) {
    reshape(clampCount(next.size()), 1, [&] { text_ = std::move(next); });
  }
  // What a callback is called with for the row at i, and what that row
  // shows.
  std::tuple<int64_t> key(const QModelIndex& i) const { return {i.row()}; }
  std::string shown(const QModelIndex& i) const { return std::string(text_.at(size_t(i.row()))); }

 private:
  TextColumn text_;
};

class TableModel final : public FlatModel {
 public:
  TableModel(TableText text, QObject* parent) : FlatModel(parent), text_(std::move(text)) {
    rows_ = clampCount(text_.rows);
    cols_ = clampCount(text_.cols);
  }

  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole || !i.isValid()) return {};
    return qtext(text_.cell(size_t(i.row()), size_t(i.column())));
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || section < 0) return {};
    if (role == Qt::DisplayRole) return qtext(text_.header.at(size_t(section)));
    if (role == Qt::FontRole) {
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    return {};
  }

  void replace(TableText next) {
    int rows = clampCount(next.rows), cols = clampCount(next.cols);
    reshape(rows, cols, [&] { text_ = std::move(next); });
    if (cols > 0) emit headerDataChanged(Qt::Horizontal, 0, cols - 1);
  }
  std::tuple<int64_t, int64_t> key(const QModelIndex& i) const { return {i.row(), i.column()}; }
  // A cell stands for its row's record under its column: the column's
  // name and every cell of the row.
  std::vector<std::string> shown(const QModelIndex& i) const {
    std::vector<std::string> out{std::string(text_.header.at(size_t(i.column())))};
    for (size_t c = 0; c < text_.cols; c++) out.emplace_back(text_.cell(size_t(i.row()), c));
    return out;
  }

 private:
  TableText text_;
};

// Each index carries the place of its node in the shape's node list; the
// root (place 0) has none.
class TreeModel final : public QAbstractItemModel {
 public:
  TreeModel(TreeShape shape, QObject* parent) : QAbstractItemModel(parent), shape_(std::move(shape)) {}

  QModelIndex index(int row, int col, const QModelIndex& parent) const override {
    const TreeShape::Node* p = nodeOf(parent);
    if (!p || col != 0 || row < 0 || size_t(row) >= p->children.size()) return {};
    return createIndex(row, col, quintptr(p->children[size_t(row)]));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    size_t place = size_t(child.internalId());
    if (place == 0 || place >= shape_.nodes.size()) return {};
    size_t p = shape_.nodes[place].parent;
    if (p == 0 || p >= shape_.nodes.size()) return {};
    return createIndex(shape_.nodes[p].row, 0, quintptr(p));
  }
  int rowCount(const QModelIndex& parent) const override {
    const TreeShape::Node* p = parent.column() > 0 ? nullptr : nodeOf(parent);
    return p ? clampCount(p->children.size()) : 0;
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& parent) const override {
    if (!parent.isValid()) return rowCount(parent) > 0;
    const TreeShape::Node* n = nodeOf(parent);
    return n && n->branch;
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole || !i.isValid()) return {};
    const TreeShape::Node* n = nodeOf(i);
    return n ? qtext(n->label) : QString();
  }

  // The uid of the index's node; "" for one no longer there.
  std::tuple<std::string> key(const QModelIndex& i) const {
    const TreeShape::Node* n = i.isValid() ? nodeOf(i) : nullptr;
    return {n ? n->uid : std::string()};
  }
  // The node's label and whether it is a branch.
  std::pair<std::string, bool> shown(const QModelIndex& i) const {
    const TreeShape::Node* n = i.isValid() ? nodeOf(i) : nullptr;
    return n ? std::pair(n->label, n->branch) : std::pair(std::string(), false);
  }

  // A layout change: every index Qt keeps (the open branches, the
  // selection) moves to its uid's place in the new shape, or goes.
  void replace(TreeShape next) {
    emit layoutAboutToBeChanged();
    TreeShape old = std::exchange(shape_, std::move(next));
    std::unordered_map<std::string_view, size_t> placeOf;
    for (size_t i = 1; i < shape_.nodes.size(); i++) placeOf.emplace(shape_.nodes[i].uid, i);
    QModelIndexList from = persistentIndexList(), to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
      size_t was = size_t(i.internalId());
      auto it = was > 0 && was < old.nodes.size() ? placeOf.find(old.nodes[was].uid) : placeOf.end();
      to.push_back(it == placeOf.end() ? QModelIndex()
                                       : createIndex(shape_.nodes[it->second].row, i.column(), quintptr(it->second)));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
  }

 private:
  // The node of an index (the root for none); null for a place that is
  // not in the shape.
  const TreeShape::Node* nodeOf(const QModelIndex& i) const {
    size_t place = i.isValid() ? size_t(i.internalId()) : 0;
    if (place == 0 && i.isValid()) return nullptr;
    return place < shape_.nodes.size() ? &shape_.nodes[place] : nullptr;
  }

  TreeShape shape_;
};

// ---------------------------------------------------------------- the views

template <class Data, class Model, class Callback>
void ItemView<Data, Model, Callback>::setData(Data data) {
  auto p = std::make_shared<Data>(std::move(data));
  postAs<ItemView>([p](ItemView& v) {
    if (v.model_) v.replace(std::move(*p));
    else v.initial_ = p;
  });
}

template <class Data, class Model, class Callback>
void ItemView<Data, Model, Callback>::replace(Data data) {
  auto* q = static_cast<QAbstractItemView*>(builtWidget());
  QItemSelectionModel* sel = q->selectionModel();
  using Key = decltype(model_->key(QModelIndex()));
  using Shown = decltype(model_->shown(QModelIndex()));
  struct Picked {
    Key key;
    Shown shown;
  };
  auto picked = [&] {
    std::vector<Picked> out;
    for (const QModelIndex& i : sel->selectedIndexes()) out.push_back({model_->key(i), model_->shown(i)});
    return out;
  };
  // Taken before the change: a tree's index names its node by its place
  // in the old shape only until the new one is in.
  std::vector<Picked> was = picked();
  // A view with one item selectable selects a neighbour of the current
  // item when the model removes it; a refresh only keeps or drops.
  replacing_ = true;
  q->setSelectionMode(QAbstractItemView::NoSelection);
  model_->replace(std::move(data));
  q->setSelectionMode(QAbstractItemView::SingleSelection);
  replacing_ = false;
  if (was.empty()) return;
  std::vector<Picked> now = picked();
  auto find = [](const std::vector<Picked>& in, const Key& k) {
    return std::find_if(in.begin(), in.end(), [&](const Picked& p) { return p.key == k; });
  };
  // Reported as the user's own change would be: what lost the selection
  // first, then what the selection now shows anew.
  for (const Picked& p : was)
    if (onUnselected_ && find(now, p.key) == now.end()) std::apply(onUnselected_, p.key);
  for (const Picked& p : now) {
    auto before = find(was, p.key);
    if (onSelected_ && (before == was.end() || before->shown != p.shown)) std::apply(onSelected_, p.key);
  }
  if (now.empty()) selectionGone();
}

template <class Data, class Model, class Callback>
void ItemView<Data, Model, Callback>::setOnSelected(Callback fn) {
  postAs<ItemView>([fn = std::move(fn)](ItemView& v) mutable { v.onSelected_ = std::move(fn); });
}

template <class Data, class Model, class Callback>
void ItemView<Data, Model, Callback>::setOnUnselected(Callback fn) {
  postAs<ItemView>([fn = std::move(fn)](ItemView& v) mutable { v.onUnselected_ = std::move(fn); });
}

template <class Data, class Model, class Callback>
void ItemView<Data, Model, Callback>::attach(QWidget* view) {
  auto* q = static_cast<QAbstractItemView*>(view);
  q->setSelectionMode(QAbstractItemView::SingleSelection);
  q->setEditTriggers(QAbstractItemView::NoEditTriggers);
  model_ = new Model(std::move(*initial_), q);
  initial_.reset();
  q->setModel(model_);
  // The record may go while its widget waits for deletion.
  std::weak_ptr<Widget> weak = weak_from_this();
  QItemSelectionModel* sel = q->selectionModel();
  QObject::connect(sel, &QItemSelectionModel::selectionChanged, q,
                   [weak, sel](const QItemSelection& selected, const QItemSelection& deselected) {
                     std::shared_ptr<Widget> self = weak.lock();
                     if (!self) return;
                     auto& v = static_cast<ItemView&>(*self);
                     if (v.replacing_) return;
                     for (const QModelIndex& i : deselected.indexes())
                       if (v.onUnselected_) std::apply(v.onUnselected_, v.model_->key(i));
                     for (const QModelIndex& i : selected.indexes())
                       if (v.onSelected_) std::apply(v.onSelected_, v.model_->key(i));
                     if (!deselected.isEmpty() && !sel->hasSelection()) v.selectionGone();
                   });
}

template class ItemView<TextColumn, ListModel, RowCallback>;
template class ItemView<TableText, TableModel, CellCallback>;
template class ItemView<TreeShape, TreeModel, NodeCallback>;

QWidget* ListView::build() {
  auto* q = new QListView;
  q->setUniformItemSizes(true);
  q->setWordWrap(false);
  attach(q);
  return q;
}

void ListView::selectionGone() {
  if (onSelected_) onSelected_(-1);
}

void TableView::setColumnWidth(int64_t col, double width) {
  postAs<TableView>([col, px = pixels(width)](TableView& v) {
    auto* q = static_cast<QTableView*>(v.qwidget());
    if (col >= 0 && col < q->horizontalHeader()->count()) q->setColumnWidth(int(col), px);
  });
}

void TableView::setColumnWidths(std::vector<int64_t> widths) {
  postAs<TableView>([widths = std::move(widths)](TableView& v) {
    auto* q = static_cast<QTableView*>(v.qwidget());
    int cols = q->horizontalHeader()->count();
    for (size_t i = 0; i < widths.size() && i < size_t(cols); i++) q->setColumnWidth(int(i), pixels(double(widths[i])));
  });
}

int TableView::templateWidth(const QWidget& view) {
  // The margin Qt's item delegate leaves on each side of a cell's text.
  int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  return QFontMetrics(view.font()).horizontalAdvance(QStringLiteral("width ****")) + 2 * margin;
}

QWidget* TableView::build() {
  auto* q = new QTableView;
  q->setWordWrap(false);
  q->setSelectionBehavior(QAbstractItemView::SelectItems);
  q->verticalHeader()->hide();
  if (!showHeader_) q->horizontalHeader()->hide();
  q->horizontalHeader()->setDefaultSectionSize(templateWidth(*q));
  attach(q);
  return q;
}

QWidget* TreeView::build() {
  auto* q = new QTreeView;
  q->setHeaderHidden(true);
  q->setUniformRowHeights(true);
  attach(q);
  return q;
}

}  // namespace wexel::lumo
