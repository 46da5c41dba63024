// One PDF of stored pages, built with libqpdf: a page for each, in order, whose data is
// read from its file only while the document is written (a stream data provider), one
// page at a time, so that what is held does not grow with the pages. Fax and JPEG strips
// go in as stored (converter/decode/stored_page.h), each an image placed below the one
// before; other pages decoded (converter/pdf/decoded_page.h) and deflated. A page is as
// large in points as its resolution makes it; the Orientation tag turns it with /Rotate
// or, mirrored, with a matrix. One document a call; safe from any thread.
#pragma once

#include <vector>

#include "converter/pdf/decoded_page.h"
#include "converter/decode/stored_page.h"

namespace lumo::converter {

struct PdfPage {
  int fd = -1;  // the page's file, open until the document is written
  StoredPage page;
  DecodedShape shape;  // kDecoded only
};

// Writes the document to out_fd from its current offset; identity (bytes that differ
// with what the document shows) is the first word of its file identifier. Throws
// PageFailure for a page that cannot be decoded or read, std::exception for a failing
// write.
void WritePdf(const std::vector<PdfPage>& pages, const std::string& identity, int out_fd);

}  // namespace lumo::converter
