<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>FindFailure</name>
    <message>
        <source>人脸</source>
        <translation>Faces</translation>
    </message>
    <message>
        <source>二维码与条码</source>
        <translation>QR codes and bar codes</translation>
    </message>
    <message>
        <source>文字、号码与车牌</source>
        <translation>Text, numbers and plates</translation>
    </message>
    <message>
        <source>无法启动识别程序</source>
        <translation>the finder program could not be started</translation>
    </message>
    <message>
        <source>程序库异常中止，信号 %1</source>
        <translation>the library aborted, signal %1</translation>
    </message>
    <message>
        <source>程序库崩溃，信号 %1</source>
        <translation>the library crashed, signal %1</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>程序库无响应</source>
        <translation>the library stopped answering</translation>
    </message>
    <message>
        <source>识别程序的回答不完整</source>
        <translation>the finder program gave no complete answer</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>JpegKeepBlocks</name>
    <message>
        <source>打开的 JPEG 文件的量化表超出了 8 位编码器的范围。</source>
        <translation>The opened JPEG file&apos;s quantisation tables are beyond the range of an 8-bit encoder.</translation>
    </message>
    <message>
        <source>打开的 JPEG 文件的扫描选用了不存在的编码表。</source>
        <translation>A scan of the opened JPEG file uses a coding table that does not exist.</translation>
    </message>
    <message>
        <source>打开的 JPEG 文件含有 8 位编码器无法编码的系数。</source>
        <translation>The opened JPEG file holds coefficients that an 8-bit encoder cannot code.</translation>
    </message>
    <message>
        <source>写出的文件没有通过解码检查。</source>
        <translation>The written file did not pass the decoding check.</translation>
    </message>
    <message>
        <source>只有从 JPEG 文件打开的图片才能保持未修改的区域原样。</source>
        <translation>Only a picture opened from a JPEG file can keep its unchanged areas as they are.</translation>
    </message>
    <message>
        <source>图片的尺寸与打开的 JPEG 文件不同。</source>
        <translation>The picture&apos;s size differs from the opened JPEG file&apos;s.</translation>
    </message>
    <message>
        <source>图片已不是打开时的彩色格式。</source>
        <translation>The picture is no longer in the colour format it was opened in.</translation>
    </message>
</context>
<context>
    <name>LoadFailure</name>
    <message>
        <source>图片</source>
        <translation>picture</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>No such file</translation>
    </message>
    <message>
        <source>没有读取权限</source>
        <translation>No permission to read it</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>It is a folder</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>Not a regular file</translation>
    </message>
    <message>
        <source>无法读取文件（%1）</source>
        <translation>It cannot be read (%1)</translation>
    </message>
    <message>
        <source>不是图片，或格式未知</source>
        <translation>Not a picture, or an unknown format</translation>
    </message>
    <message>
        <source>%1 文件不完整或已损坏</source>
        <translation>The %1 file is truncated or damaged</translation>
    </message>
    <message>
        <source>图片太大（%1 像素，上限 %2 像素）</source>
        <translation>The picture is too large (%1 pixels, at most %2 pixels)</translation>
    </message>
    <message>
        <source>不支持的格式类型：%1</source>
        <translation>Unsupported kind: %1</translation>
    </message>
    <message>
        <source>第 %1 帧不存在（共 %2 帧）</source>
        <translation>Frame %1 does not exist (frames in the file: %2)</translation>
    </message>
</context>
<context>
    <name>SaveFailure</name>
    <message>
        <source>目标不是普通文件</source>
        <translation>The target is not a regular file</translation>
    </message>
    <message>
        <source>不支持保存为这种格式</source>
        <translation>Saving in this format is not supported</translation>
    </message>
    <message>
        <source>这张图片无法以这种格式写入</source>
        <translation>This picture cannot be written in this format</translation>
    </message>
    <message>
        <source>目标是一个文件夹</source>
        <translation>The target is a folder</translation>
    </message>
    <message>
        <source>没有写入权限</source>
        <translation>No permission to write</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>Not enough disk space</translation>
    </message>
    <message>
        <source>超出磁盘配额</source>
        <translation>Disk quota exceeded</translation>
    </message>
    <message>
        <source>文件系统是只读的</source>
        <translation>The file system is read-only</translation>
    </message>
    <message>
        <source>文件夹不存在</source>
        <translation>The folder does not exist</translation>
    </message>
    <message>
        <source>文件名太长</source>
        <translation>The file name is too long</translation>
    </message>
    <message>
        <source>文件太大</source>
        <translation>The file is too large</translation>
    </message>
    <message>
        <source>写入磁盘时出错</source>
        <translation>Error while writing to the disk</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>文件可能已损坏</source>
        <translation>The file may be damaged</translation>
    </message>
    <message>
        <source>文件可能已损坏；完整的新图片在 %1，下次保存或启动时会自动写入</source>
        <translation>The file may be damaged; the complete new picture is in %1 and is written automatically at the next save or start</translation>
    </message>
</context>
<context>
    <name>TFrmOption</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>马赛克尺寸</source>
        <translation>Mosaic size</translation>
    </message>
    <message>
        <source>(1～10 数值越大尺寸越大)</source>
        <translation>(1–10, larger means coarser)</translation>
    </message>
    <message>
        <source>防还原马赛克（遮盖文字、号码时建议开启）</source>
        <translation>Irreversible mosaic (for text and numbers)</translation>
    </message>
    <message>
        <source>开启后，格子的颜色只取自区域周围的像素和随机数，不读取被遮盖的内容，无法通过比对字体等方法还原文字和号码。</source>
        <translation>When on, the cells&apos; colours come only from the pixels around the area and from random numbers, never from what is covered, so text and numbers cannot be restored by trying fonts.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>当前图片上每格 %1 像素</source>
        <translation>%1 pixels per cell on this picture</translation>
    </message>
</context>
<context>
    <name>TFrmZelkor</name>
    <message>
        <source>人脸</source>
        <translation>Faces</translation>
    </message>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>数字与号码</source>
        <translation>Numbers</translation>
    </message>
    <message>
        <source>二维码与条码</source>
        <translation>QR codes and bar codes</translation>
    </message>
    <message>
        <source>车牌</source>
        <translation>Number plates</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>请在“自动识别”的菜单中选择要找的内容</source>
        <translation>Choose what to look for in the “Auto-detect” menu</translation>
    </message>
    <message>
        <source>正在识别…（Esc 取消）</source>
        <translation>Searching… (Esc stops)</translation>
    </message>
    <message>
        <source>已取消识别</source>
        <translation>Search stopped</translation>
    </message>
    <message>
        <source>（</source>
        <translation> (</translation>
    </message>
    <message>
        <source>）</source>
        <translation>)</translation>
    </message>
    <message>
        <source>识别失败：</source>
        <translation>Search failed: </translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>没有找到需要打码的内容</source>
        <translation>Nothing to hide was found</translation>
    </message>
    <message>
        <source>人脸</source>
        <comment>one proposal&apos;s label</comment>
        <translation>Face</translation>
    </message>
    <message>
        <source>文字</source>
        <comment>one proposal&apos;s label</comment>
        <translation>Text</translation>
    </message>
    <message>
        <source>号码</source>
        <comment>one proposal&apos;s label</comment>
        <translation>Number</translation>
    </message>
    <message>
        <source>条码</source>
        <comment>one proposal&apos;s label</comment>
        <translation>Bar code</translation>
    </message>
    <message>
        <source>二维码</source>
        <comment>one proposal&apos;s label</comment>
        <translation>QR code</translation>
    </message>
    <message>
        <source>车牌</source>
        <comment>one proposal&apos;s label</comment>
        <translation>Plate</translation>
    </message>
    <message>
        <source>不打码</source>
        <translation>Left clear</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Added</translation>
    </message>
    <message numerus="yes">
        <source>%n 张人脸</source>
        <translation>
            <numerusform>%n face</numerusform>
            <numerusform>%n faces</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 行文字</source>
        <translation>
            <numerusform>%n line of text</numerusform>
            <numerusform>%n lines of text</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个号码</source>
        <translation>
            <numerusform>%n number</numerusform>
            <numerusform>%n numbers</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个二维码</source>
        <translation>
            <numerusform>%n QR code</numerusform>
            <numerusform>%n QR codes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个条码</source>
        <translation>
            <numerusform>%n bar code</numerusform>
            <numerusform>%n bar codes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个车牌</source>
        <translation>
            <numerusform>%n number plate</numerusform>
            <numerusform>%n number plates</numerusform>
        </translation>
    </message>
    <message>
        <source>；按 Enter 打码，Esc 取消</source>
        <translation>; Enter applies the mosaic, Esc cancels</translation>
    </message>
    <message>
        <source>建议已全部去掉（再点击可恢复）</source>
        <translation>All proposals are taken out (click one again to bring it back)</translation>
    </message>
    <message>
        <source>找到 </source>
        <translation>Found </translation>
    </message>
    <message>
        <source>（点击可去掉一个）</source>
        <translation> (click one to take it out)</translation>
    </message>
    <message>
        <source>。</source>
        <translation>. </translation>
    </message>
    <message>
        <source>正在打码…</source>
        <translation>Applying the mosaic…</translation>
    </message>
    <message>
        <source>格子较小</source>
        <extracomment>The start of the note on small cells (格子较小（%1 像素）…), exactly as translated there.</extracomment>
        <translation>Small cells</translation>
    </message>
    <message>
        <source>号码和文字已用防还原马赛克遮盖</source>
        <translation>Numbers and text were covered with the irreversible mosaic</translation>
    </message>
    <message>
        <source>截图_</source>
        <translation>Screenshot_</translation>
    </message>
    <message>
        <source>剪贴板中没有图片</source>
        <translation>There is no picture on the clipboard</translation>
    </message>
    <message>
        <source>正在打开…</source>
        <translation>Opening…</translation>
    </message>
    <message>
        <source>无法打开剪贴板中的图片</source>
        <translation>The picture on the clipboard cannot be opened</translation>
    </message>
    <message>
        <source>来自剪贴板</source>
        <translation>From the clipboard</translation>
    </message>
    <message>
        <source>无法复制到剪贴板</source>
        <translation>The picture could not be copied to the clipboard</translation>
    </message>
    <message>
        <source>已复制到剪贴板</source>
        <translation>Copied to the clipboard</translation>
    </message>
    <message>
        <source>无法打开文件：</source>
        <translation>The file cannot be opened:</translation>
    </message>
    <message>
        <source>正在保存…</source>
        <translation>Saving…</translation>
    </message>
    <message>
        <source>无法保存文件：</source>
        <translation>The file could not be saved:</translation>
    </message>
    <message>
        <source>当前图片已修改，需要保存吗？</source>
        <translation>The picture has been changed. Do you want to save it?</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Tessaro</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>保存为</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>全尺寸显示</source>
        <translation>Actual size</translation>
    </message>
    <message>
        <source>画笔打码</source>
        <translation>Brush</translation>
    </message>
    <message>
        <source>区域打码</source>
        <translation>Region</translation>
    </message>
    <message>
        <source>矩形选取</source>
        <translation>Rectangle</translation>
    </message>
    <message>
        <source>圆形选取</source>
        <translation>Ellipse</translation>
    </message>
    <message>
        <source>任意选取</source>
        <translation>Free hand</translation>
    </message>
    <message>
        <source>切换选择方式</source>
        <translation>Shape of the region</translation>
    </message>
    <message>
        <source>马赛克参数设置</source>
        <translation>Mosaic settings</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>自动识别</source>
        <translation>Auto-detect</translation>
    </message>
    <message>
        <source>，从剪贴板粘贴 (Ctrl+V)</source>
        <translation>, paste from the clipboard (Ctrl+V)</translation>
    </message>
    <message>
        <source>，复制到剪贴板 (Ctrl+C)</source>
        <translation>, copy to the clipboard (Ctrl+C)</translation>
    </message>
    <message>
        <source>画笔粗细 ([ ])</source>
        <translation>Brush size ([ ])</translation>
    </message>
    <message>
        <source><byte value="xd"/>
完整的新图片在：</source>
        <translation><byte value="xd"/>
The complete new picture is in: </translation>
    </message>
    <message>
        <source>上次保存未能完成：</source>
        <translation>The last save could not be finished:</translation>
    </message>
    <message>
        <source>zelkor_guide.html</source>
        <extracomment>The file name of the help page in this language, beside the Chinese one in help/.</extracomment>
        <translation>zelkor_guide_en.html</translation>
    </message>
    <message>
        <source>无法打开帮助页面，请在浏览器中打开：</source>
        <translation>The help page could not be opened; open it in a web browser:</translation>
    </message>
    <message>
        <source>设置文件是只读的，更改的设置只保留到程序关闭</source>
        <translation>The settings file is read-only: changed settings last only until the program closes</translation>
    </message>
    <message>
        <source>是(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>否(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>点击“打开”按钮，选择需要处理的图片文件。</source>
        <translation>Click “Open” and choose the picture to work on.</translation>
    </message>
    <message>
        <source>按住鼠标左键并拖动，选择矩形区域并打码（Esc键取消选择）</source>
        <translation>Hold the left mouse button and drag to pixelate a rectangle (Esc cancels the selection)</translation>
    </message>
    <message>
        <source>按住鼠标左键并拖动，选择圆形区域并打码（Esc键取消选择）</source>
        <translation>Hold the left mouse button and drag to pixelate an ellipse (Esc cancels the selection)</translation>
    </message>
    <message>
        <source>按住鼠标左键选择任意区域并打码（Esc键取消选择）</source>
        <translation>Hold the left mouse button and draw around any area to pixelate it (Esc cancels the selection)</translation>
    </message>
    <message>
        <source>按住鼠标左键进行涂鸦打码（可选择画笔粗细）</source>
        <translation>Hold the left mouse button and paint over what to pixelate (the brush size is chosen beside)</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>格子较小（%1 像素），内容可能仍可辨认；可在设置中调大</source>
        <translation>Small cells (%1 pixels): the content may still be recognisable; make them larger in the settings</translation>
    </message>
</context>
<context>
    <name>TIECommonDialog</name>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>适合</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>放大预览</source>
        <translation>Larger preview</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>显示预览</source>
        <translation>Show preview</translation>
    </message>
    <message>
        <source>高级...</source>
        <translation>Advanced...</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>格式：</source>
        <translation>Format: </translation>
    </message>
    <message>
        <source>帧数：</source>
        <translation>Frames: </translation>
    </message>
    <message>
        <source>尺寸：%1 × %2 像素</source>
        <translation>Size: %1 × %2 pixels</translation>
    </message>
    <message>
        <source>文件大小：</source>
        <translation>File size: </translation>
    </message>
    <message>
        <source>内存大小：</source>
        <translation>Memory size: </translation>
    </message>
    <message>
        <source>图像文件</source>
        <translation>Image files</translation>
    </message>
    <message>
        <source>所有文件</source>
        <translation>All files</translation>
    </message>
    <message>
        <source> 字节</source>
        <translation> bytes</translation>
    </message>
</context>
<context>
    <name>TIOPrmsDialog</name>
    <message>
        <source>默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>无压缩</source>
        <translation>None</translation>
    </message>
    <message>
        <source>G3 传真 1D</source>
        <translation>G3 fax 1D</translation>
    </message>
    <message>
        <source>G3 传真 2D</source>
        <translation>G3 fax 2D</translation>
    </message>
    <message>
        <source>G4 传真</source>
        <translation>G4 fax</translation>
    </message>
    <message>
        <source>格式选项</source>
        <translation>Format options</translation>
    </message>
    <message>
        <source>质量 (1～100)</source>
        <translation>Quality (1–100)</translation>
    </message>
    <message>
        <source>渐进式</source>
        <translation>Progressive</translation>
    </message>
    <message>
        <source>压缩方式</source>
        <translation>Compression</translation>
    </message>
    <message>
        <source>交错</source>
        <translation>Interlaced</translation>
    </message>
    <message>
        <source>RLE 压缩</source>
        <translation>RLE compression</translation>
    </message>
    <message>
        <source>RLE 压缩（固定）</source>
        <translation>RLE compression (always)</translation>
    </message>
    <message>
        <source>压缩级别 (0～9)</source>
        <translation>Compression level (0–9)</translation>
    </message>
    <message>
        <source>压缩率（1 = 无损）</source>
        <translation>Compression ratio (1 = lossless)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>未修改的区域保持原样（不重新压缩）</source>
        <translation>Keep unchanged areas as they are (no recompression)</translation>
    </message>
    <message>
        <source>只重新编码改动过的块，使用文件原有的质量。</source>
        <translation>Only the changed blocks are re-encoded, at the file&apos;s own quality.</translation>
    </message>
</context>
<context>
    <name>TOpenImageDialog</name>
    <message>
        <source>打开图片</source>
        <translation>Open picture</translation>
    </message>
</context>
<context>
    <name>TQtShellSeam</name>
    <message>
        <source>复制路径</source>
        <translation>Copy path</translation>
    </message>
</context>
<context>
    <name>TSaveImageDialog</name>
    <message>
        <source>保存图片</source>
        <translation>Save picture</translation>
    </message>
    <message>
        <source>去除位置和拍摄信息</source>
        <translation>Remove location and camera data</translation>
    </message>
    <message>
        <source>保存时去掉 GPS 位置、相机和镜头序列号、作者、XMP、IPTC、注释和内嵌缩略图，保留方向、分辨率和颜色配置文件</source>
        <translation>Removes the GPS location, the camera and lens serial numbers, the author, XMP, IPTC, comments and embedded thumbnails when saving; keeps the orientation, resolution and colour profile</translation>
    </message>
</context>
</TS>
