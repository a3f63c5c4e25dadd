// The list, table and tree views: Qt's item views over text that the
// language side hands them whole.
//
// A view never reads a script's data. The bindings copy what it shows (the
// rows, the cells, the tree's shape) on the thread that owns the data, when
// the view is made and at each refresh, and post the copy here; the GUI
// thread reads only its own copy. A refresh changes the model by inserting
// or removing the rows and columns that came or went, so the scroll
// position, the tree's open branches and the selection survive it: a
// list's row and a table's cell (by position) and a tree's node (by uid)
// stay selected while the new copy still has them. A script that keeps
// the selection from its events is never left holding one the view does
// not show: one the copy no longer has is reported gone exactly as the
// user's own unselecting reports it, and one kept that now shows something
// else (a list's row its text, a table's cell its row's cells or its
// column's name, a tree's node its label or its expander) is reported as
// the user's selecting it would be. One kept that shows the same is not
// reported. A row, cell or node asked for outside the copy (an index Qt
// kept from before) reads "".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

// Texts in order, packed into one buffer with 32-bit ends: a copy of a
// large table is mostly fresh memory, and every page of it costs a fault
// the first time it is written. Past 4 GiB of text, further texts are
// kept as "" (a view that large is beyond any screen anyway).
class TextColumn {
 public:
  void reserve(size_t count, size_t bytes) {
    ends_.reserve(count);
    text_.reserve(std::min(bytes, kMaxBytes));
  }
  void push(std::string_view s) {
    if (s.size() <= kMaxBytes - text_.size()) text_.append(s);
    ends_.push_back(uint32_t(text_.size()));
  }
  size_t size() const noexcept { return ends_.size(); }
  // Text i; "" beyond the end.
  std::string_view at(size_t i) const noexcept {
    if (i >= ends_.size()) return {};
    size_t begin = i ? ends_[i - 1] : 0;
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  static constexpr size_t kMaxBytes = UINT32_MAX;
  std::string text_;
  std::vector<uint32_t> ends_;
};

// What a table view shows: the header texts (one a column) and the cells,
// row after row.
struct TableText {
  size_t rows = 0, cols = 0;
  TextColumn header;
  TextColumn cells;
  std::string_view cell(size_t r, size_t c) const noexcept {
    return r < rows && c < cols ? cells.at(r * cols + c) : std::string_view();
  }
};

// What a tree view shows: nodes[0] is the root (not shown itself; its
// children are the top level); every other node is some node's child.
struct TreeShape {
  struct Node {
    std::string uid;    // the node's identifier, reported on selection
    std::string label;  // shown
    bool branch = false;  // shown with an expander, children or not
    size_t parent = 0;    // index in nodes
    int row = 0;          // position among the parent's children
    std::vector<size_t> children;  // indexes in nodes
  };
  std::vector<Node> nodes;
};

class ListModel;
class TableModel;
class TreeModel;

// Callbacks run on the GUI thread, after the user's (or Qt's) change of the
// selection, or after a new copy has taken a selected item away or
// changed what it shows.
using RowCallback = std::function<void(int64_t row)>;
using CellCallback = std::function<void(int64_t row, int64_t col)>;
using NodeCallback = std::function<void(const std::string& uid)>;

// What the three views share: the copy a view is made with (kept until its
// widget is built), the model made from it, a later copy replacing it, and
// the selection's callbacks.
template <class Data, class Model, class Callback>
class ItemView : public Widget {
 public:
  // Queued: shows this copy from now on. What stays selected, and what is
  // reported, is in the header's comment.
  void setData(Data data);
  // Queued; each replaces the earlier callback. Selected runs with each
  // item that gains the selection, unselected (first) with each that loses
  // it.
  void setOnSelected(Callback fn);
  void setOnUnselected(Callback fn);

 protected:
  explicit ItemView(Data data) : initial_(std::make_shared<Data>(std::move(data))) {}
  // GUI thread, from build(): the model over the first copy, shown by the
  // Qt view `view` (a QAbstractItemView) with one item selectable at a time.
  void attach(QWidget* view);

  Model* model_ = nullptr;  // GUI thread; owned by the widget
  Callback onSelected_, onUnselected_;  // GUI thread

 private:
  // GUI thread: the view was left with nothing selected, by the user or by
  // a new copy; runs after the unselected callbacks.
  virtual void selectionGone() {}
  // GUI thread: shows the copy, then reports what it took away or changed.
  void replace(Data data);

  std::shared_ptr<Data> initial_;
  // GUI thread: set while a new copy replaces the shown one; the changes
  // Qt makes to the selection meanwhile are reported by replace().
  bool replacing_ = false;
};

// A list of single-line texts. It has no unselected callback of its own:
// a list left with no row selected runs the selected callback with -1.
class ListView final : public ItemView<TextColumn, ListModel, RowCallback> {
 public:
  explicit ListView(TextColumn rows) : ItemView(std::move(rows)) {}

 private:
  QWidget* build() override;
  void selectionGone() override;
};

// A table of single-line cells with a header row when asked. Columns start
// as wide as the text "width ****".
class TableView final : public ItemView<TableText, TableModel, CellCallback> {
 public:
  TableView(TableText text, bool showHeader) : ItemView(std::move(text)), showHeader_(showHeader) {}
  // Queued: column col's width in Qt's pixels (columns that do not exist
  // are left alone); the second sets column i to widths[i].
  void setColumnWidth(int64_t col, double width);
  void setColumnWidths(std::vector<int64_t> widths);

  // The default column width: the width of "width ****" in the view's font
  // and cell margins. GUI thread.
  static int templateWidth(const QWidget& view);

 private:
  QWidget* build() override;
  const bool showHeader_;
};

// A tree of texts under a hidden root. A new shape keeps the branches open
// and the node selected whose uids are still there.
class TreeView final : public ItemView<TreeShape, TreeModel, NodeCallback> {
 public:
  explicit TreeView(TreeShape shape) : ItemView(std::move(shape)) {}

 private:
  QWidget* build() override;
};

extern template class ItemView<TextColumn, ListModel, RowCallback>;
extern template class ItemView<TableText, TableModel, CellCallback>;
extern template class ItemView<TreeShape, TreeModel, NodeCallback>;

}  // namespace wexel::lumo
