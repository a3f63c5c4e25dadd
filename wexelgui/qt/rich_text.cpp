/*
 * Shows one string in a QLabel, as plain text or as Markdown. Both setters queue a call to show(),
 * which records the string with its mode and refreshes the label if there is one; build() starts
 * from the same two fields.
 */
#include "wexelgui/qt/rich_text.h"

#include <QLabel>

namespace wexel::lumo {

namespace {

void showIn(QLabel* label, const std::string& text, bool markdown) {
  label->setTextFormat(markdown ? Qt::MarkdownText : Qt::PlainText);
  label->setText(QString::fromStdString(text));
}

}  // namespace

RichText::RichText(std::string text, bool markdown) : text_(std::move(text)), markdown_(markdown) {}

void RichText::setText(std::string text) {
  postAs<RichText>([text = std::move(text)](RichText& r) mutable { r.show(std::move(text), false); });
}

void RichText::setMarkdown(std::string markdown) {
  postAs<RichText>([md = std::move(markdown)](RichText& r) mutable { r.show(std::move(md), true); });
}

void RichText::show(std::string text, bool markdown) {
  text_ = std::move(text);
  markdown_ = markdown;
  // When builtWidget() gives null there is no label to refresh, and the fields keep the text for
  // build().
  if (auto* label = static_cast<QLabel*>(builtWidget())) showIn(label, text_, markdown_);
}

QWidget* RichText::build() {
  auto* label = new QLabel;
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  label->setOpenExternalLinks(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  showIn(label, text_, markdown_);
  return label;
}

}  // namespace wexel::lumo
