#pragma once
// The help page: the user manual "manual/index.html" of the start folder, loaded at construction.
// It gets no tab.

#include "xalwidget.h"

class QTextBrowser;

class PageInfoWidget : public XalWidget
{
    Q_OBJECT
public:
    PageInfoWidget(XalSession* session, QWidget* parent = nullptr);

    QTextBrowser* getWebView() const { return webView; }

private:
    QTextBrowser* webView;
};
