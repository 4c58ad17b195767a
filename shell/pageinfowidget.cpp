/*
 * Builds the help page: a text browser that fills the widget, opened on the manual below the
 * session's exec path.
 */
#include "pageinfowidget.h"

#include "xalsession.h"

#include <QHBoxLayout>
#include <QTextBrowser>
#include <QUrl>

PageInfoWidget::PageInfoWidget(XalSession* session, QWidget* parent)
    : XalWidget(session, parent, QIcon(), tr("Help"), QStringLiteral("page_help"))
{
    webView = new QTextBrowser;
    webView->setObjectName(QStringLiteral("helpView"));
    // Links that lead outside the manual open in the system browser rather than in the page.
    webView->setOpenExternalLinks(true);
    webView->setSource(QUrl::fromLocalFile(session->getExecPath() + QStringLiteral("manual/index.html")));
    auto* layout = new QHBoxLayout;
    layout->addWidget(webView);
    setLayout(layout);
}
