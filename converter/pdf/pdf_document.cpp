#include "converter/pdf/pdf_document.h"

#include <unistd.h>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "converter/decode/stored_file.h"

namespace lumo::converter {
namespace {

using Object = QPDFObjectHandle;

// A stored strip is read and passed on in pieces of this size.
constexpr std::size_t kPieceBytes = 1 << 20;

// What one image stream holds: a strip of a page, or the page decoded (strip -1).
struct ImageSource {
  const PdfPage* page = nullptr;
  int strip = -1;
};

// Every image's data, read when the writer asks for it.
class PageDataProvider : public Object::StreamDataProvider {
 public:
  void Add(QPDFObjGen stream, ImageSource source) { sources_[stream] = source; }

  void provideStreamData(QPDFObjGen const& stream, Pipeline* pipeline) override {
    const ImageSource& source = sources_.at(stream);
    try {
      if (source.strip < 0) {
        WriteDecoded(*source.page, pipeline);
      } else {
        WriteStrip(*source.page, source.page->page.strips[static_cast<std::size_t>(source.strip)], pipeline);
      }
    } catch (const PageFailure& failure) {
      // The writer passes on a message of its own; the status is kept here.
      if (!failure_) failure_ = failure;
      throw;
    }
    pipeline->finish();
  }

  // The first page that could not be decoded or read, if any.
  const std::optional<PageFailure>& failure() const { return failure_; }

 private:
  static void WriteDecoded(const PdfPage& page, Pipeline* pipeline) {
    std::string samples = DecodePageSamples(page.fd, page.page, page.shape);
    Pl_Flate deflate("page samples", pipeline, Pl_Flate::a_deflate);
    deflate.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
    samples = std::string();
    deflate.finish();
  }

  // The strip's bytes, bit-reversed when stored with the lowest bit first; a JPEG strip
  // behind its file's tables.
  static void WriteStrip(const PdfPage& page, const StoredStrip& strip, Pipeline* pipeline) {
    std::string piece;
    std::uint64_t done = 0;
    while (done < strip.bytes) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, strip.bytes - done));
      if (!ReadAt(page.fd, piece, size, static_cast<off_t>(strip.offset + done))) {
        throw PageFailure(500, "page " + std::to_string(page.page.page + 1) +
                                   ": the file changed or failed while read");
      }
      if (page.page.reversed) {
        for (char& byte : piece) byte = static_cast<char>(kReversed[static_cast<unsigned char>(byte)]);
      }
      if (done == 0 && page.page.data == PageData::kJpeg) piece = MergeJpegTables(page.page.jpeg_tables, piece);
      pipeline->write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
      done += size;
    }
  }

  static constexpr std::array<unsigned char, 256> kReversed = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
      unsigned reversed = 0;
      for (unsigned bit = 0; bit < 8; ++bit) reversed |= ((value >> bit) & 1u) << (7 - bit);
      table[value] = static_cast<unsigned char>(reversed);
    }
    return table;
  }();

  std::map<QPDFObjGen, ImageSource> sources_;
  std::optional<PageFailure> failure_;
};

// A number as a content stream writes it: at most four decimals, no exponent.
std::string Number(double value) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(4);
  text << value;
  std::string out = text.str();
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

std::string Matrix(double a, double b, double c, double d, double e, double f) {
  return Number(a) + " " + Number(b) + " " + Number(c) + " " + Number(d) + " " + Number(e) + " " +
         Number(f) + " cm\n";
}

Object ImageDictionary(std::uint32_t width, std::uint32_t height, int components, int bits) {
  Object image = Object::newDictionary();
  image.replaceKey("/Type", Object::newName("/XObject"));
  image.replaceKey("/Subtype", Object::newName("/Image"));
  image.replaceKey("/Width", Object::newInteger(width));
  image.replaceKey("/Height", Object::newInteger(height));
  image.replaceKey("/ColorSpace", Object::newName(components == 3 ? "/DeviceRGB" : "/DeviceGray"));
  image.replaceKey("/BitsPerComponent", Object::newInteger(bits));
  return image;
}

// The filter and its parameters for a strip of the page.
std::pair<Object, Object> StripFilter(const StoredPage& page, std::uint32_t rows) {
  Object parameters = Object::newDictionary();
  if (page.data == PageData::kJpeg) {
    if (page.components == 3) parameters.replaceKey("/ColorTransform", Object::newInteger(page.ycbcr ? 1 : 0));
    return {Object::newName("/DCTDecode"), parameters};
  }
  parameters.replaceKey("/K", Object::newInteger(page.k));
  parameters.replaceKey("/Columns", Object::newInteger(page.info.width));
  parameters.replaceKey("/Rows", Object::newInteger(rows));
  parameters.replaceKey("/BlackIs1", Object::newBool(page.black_is_1));
  parameters.replaceKey("/EncodedByteAlign", Object::newBool(page.byte_aligned));
  return {Object::newName("/CCITTFaxDecode"), parameters};
}

class DocumentBuilder {
 public:
  DocumentBuilder() : provider_(std::make_shared<PageDataProvider>()) { pdf_.emptyPDF(); }

  void AddPage(const PdfPage& source) {
    Object resources = Object::newDictionary();
    Object images = Object::newDictionary();
    std::string content;
    double width = 0, height = 0;  // along the stored axes, in points
    if (source.page.data == PageData::kDecoded) {
      width = source.shape.width * 72.0 / source.shape.dpi;
      height = source.shape.height * 72.0 / source.shape.dpi;
      images.replaceKey("/I0", Image(source, -1, ImageDictionary(source.shape.width, source.shape.height,
                                                                  source.shape.components, source.shape.bits),
                                     Object::newName("/FlateDecode"), Object::newNull()));
      content = Matrix(width, 0, 0, height, 0, 0) + "/I0 Do\n";
    } else {
      const PageDpi dpi = DpiOf(source.page.info);
      width = source.page.info.width * 72.0 / dpi.x;
      height = source.page.info.height * 72.0 / dpi.y;
      std::uint32_t top = 0;  // rows above the strip
      const std::vector<StoredStrip>& strips = source.page.strips;
      for (std::size_t s = 0; s < strips.size(); ++s) {
        const std::string name = "/I" + std::to_string(s);
        const auto [filter, parameters] = StripFilter(source.page, strips[s].rows);
        const int components = source.page.data == PageData::kJpeg ? source.page.components : 1;
        images.replaceKey(name, Image(source, static_cast<int>(s),
                                      ImageDictionary(source.page.info.width, strips[s].rows, components,
                                                      source.page.data == PageData::kJpeg ? 8 : 1),
                                      filter, parameters));
        const double strip_height = strips[s].rows * 72.0 / dpi.y;
        const double bottom = height - (top + strips[s].rows) * 72.0 / dpi.y;
        content += "q\n" + Matrix(width, 0, 0, strip_height, 0, bottom) + name + " Do\nQ\n";
        top += strips[s].rows;
      }
    }
    resources.replaceKey("/XObject", images);
    Object page = Object::newDictionary();
    page.replaceKey("/Type", Object::newName("/Page"));
    page.replaceKey("/Resources", resources);
    Turn(source, width, height, page, content);
    page.replaceKey("/Contents", pdf_.newStream(content));
    QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(page)), false);
  }

  // The file identifier's first word: the document's own (identity: its bytes); the
  // second is the writer's fixed one, so that the writer does not hash every byte it
  // writes for an identifier (as much work as writing them).
  void Write(const std::string& identity, int out_fd) {
    pdf_.getTrailer().replaceKey("/ID", Object::newArray({Object::newString(identity), Object::newString(identity)}));
    const int copy = dup(out_fd);
    FILE* file = copy < 0 ? nullptr : fdopen(copy, "wb");
    if (file == nullptr) {
      if (copy >= 0) close(copy);
      throw std::runtime_error("cannot write the document");
    }
    QPDFWriter writer(pdf_);
    writer.setOutputFile("document", file, true);
    // The streams go out as they are made: stored data as stored, samples deflated here.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setStaticID(true);
    try {
      writer.write();
    } catch (const std::exception&) {
      if (provider_->failure()) throw *provider_->failure();
      throw;
    }
  }

 private:
  Object Image(const PdfPage& source, int strip, Object dictionary, const Object& filter,
               const Object& parameters) {
    Object stream = pdf_.newStream();
    stream.replaceDict(dictionary);
    stream.replaceStreamData(provider_, filter, parameters);
    provider_->Add(stream.getObjGen(), ImageSource{&source, strip});
    return stream;
  }

  // The page box and turn of the Orientation tag: the four turns with /Rotate, the
  // mirrored ones with a matrix before the page's drawing. width and height are the
  // page's along its stored axes.
  static void Turn(const PdfPage& source, double width, double height, Object& page, std::string& content) {
    const int orientation = source.page.data == PageData::kDecoded ? 1 : source.page.info.orientation;
    const bool transposed = orientation == 5 || orientation == 7;
    page.replaceKey("/MediaBox",
                    Object::newArray(QPDFObjectHandle::Rectangle(0, 0, transposed ? height : width,
                                                                 transposed ? width : height)));
    switch (orientation) {
      case 2: content = "q\n" + Matrix(-1, 0, 0, 1, width, 0) + content + "Q\n"; break;
      case 3: page.replaceKey("/Rotate", Object::newInteger(180)); break;
      case 4: content = "q\n" + Matrix(1, 0, 0, -1, 0, height) + content + "Q\n"; break;
      case 5: content = "q\n" + Matrix(0, -1, -1, 0, height, width) + content + "Q\n"; break;
      case 6: page.replaceKey("/Rotate", Object::newInteger(90)); break;
      case 7: content = "q\n" + Matrix(0, 1, 1, 0, 0, 0) + content + "Q\n"; break;
      case 8: page.replaceKey("/Rotate", Object::newInteger(270)); break;
      default: break;
    }
  }

  QPDF pdf_;
  std::shared_ptr<PageDataProvider> provider_;
};

}  // namespace

void WritePdf(const std::vector<PdfPage>& pages, const std::string& identity, int out_fd) {
  DocumentBuilder builder;
  for (const PdfPage& page : pages) builder.AddPage(page);
  builder.Write(identity, out_fd);
}

}  // namespace lumo::converter
