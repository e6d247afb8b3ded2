"""Small files of the kinds a home holds, made at test time: a PDF of text pages, a Word
document and a photo of printed text."""

import os
import subprocess
import tempfile
import zipfile


def pdf_file(objects):
    """The bytes of a PDF made of `objects` (object 1 its catalogue), with the cross-reference table."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for index, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (index, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def pdf(pages, size=24, box=(612, 792)):
    """A PDF with one page per text of `pages`, each text in Helvetica at `size` points."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for words in pages:
        text = b"BT /F1 %d Tf 72 %d Td (%s) Tj ET" % (size, box[1] - 72, words.encode("latin-1"))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
        content = len(objects)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R"
                       b" /Resources << /Font << /F1 3 0 R >> >> >>" % (box[0], box[1], content))
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(pages))
    return pdf_file(objects)


def docx(path, paragraph):
    """A Word document at `path` holding one paragraph, with the parts a word processor writes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("[Content_Types].xml",
                         '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                         'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
                         'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName='
                         '"/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.'
                         'document.main+xml"/></Types>')
        archive.writestr("_rels/.rels",
                         '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                         'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                         'officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        archive.writestr("word/document.xml",
                         '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
                         'wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>' + paragraph +
                         '</w:t></w:r></w:p></w:body></w:document>')


def photo(path, words):
    """A PNG at `path`: `words` printed large on white, as a phone's photo of a sign shows them."""
    with tempfile.TemporaryDirectory() as folder:
        page = os.path.join(folder, "sign.pdf")
        with open(page, "wb") as file:
            file.write(pdf([words], size=40, box=(620, 130)))
        subprocess.run(["pdftoppm", "-png", "-r", "150", "-singlefile", page, os.path.join(folder, "sign")], check=True)
        os.replace(os.path.join(folder, "sign.png"), path)
