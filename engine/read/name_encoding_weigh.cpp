#include "engine/read/name_encoding_weigh.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "engine/read/code_page.h"

namespace tdr {
namespace {

// The commonest characters of written Chinese, by how often they are used.
constexpr std::string_view kCommonChinese =
    "的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可"
    "也你对生能而子那得于着下自之年过发后作里用道行所然家种事成方"
    "多经么去法学如都同现当没动面起看定天分还进好小部其些主样理心"
    "她本前开但因只从想实日军者意无力它与长把机十民第公此已工使情"
    "明性知全三又关点正业外将两高间由问很最重并物手应战向头文体政"
    "美相见被利什二等产或新己制身果加西斯月话合回特代内信表化老给"
    "世位次度门任常先海通教儿原东声提立及比员解水名真论处走义各入"
    "几口认条平系气题活尔更别打女变四神总何电数安少报才结反受目太"
    "量再感建务做接必场件计管期市直德资命山金指克许统区保至队形社"
    "便空决治展马科司五基眼书非则听白却界达光放强即像难且权思王象"
    "完设式色路记南品住告类求据程北边死张该交规万取拉格望觉术领共"
    "确传师观清今切院让识候带导争运笑飞风步改收根干造言联持组每济"
    "车亲极林服快办议往元英士证近失转夫令准布始怎呢存未远叫台单影"
    "具罗字爱击流备兵连调深商算质团集百需价花党华城石级整府离况亚"
    "请技际约示复病息究线似官火断精满支视消越器容照须九增研写称企"
    "八功吗包片史委乎查轻易早曾除农找装广显吧阿李标谈吃图念六引历"
    "首医局突专费号尽另周较注语仅考落青随选列武红响虽推势参希古众"
    "构房半节土投某案黑维革划敌致陈律足态护七兴派孩验责营星够章音"
    "跟志底站严巴例防族供效续施留讲型料终答紧黄绝奇察母京段依批群"
    "项故按河米围江织害斗双境客纪采举杀攻父苏密低朝友诉止细愿千值"
    "仍男钱破网热助倒育属坐帝限船脸职速刻乐否刚威毛状率甚独球般普"
    "怕弹校苦创假久错承印晚兰试股拿脑预谁益阳若哪微尼继送急血惊伤"
    "素药适波夜省初喜卫源食险待述陆习置居劳财环排福纳欢雷警获模充"
    "负云停木游龙树疑层冷洲冲射略范竟句室异激汉村哈策演简卡罪判担"
    "州静退既衣您宗积余痛检差富灵协角占配征修皮挥胜降阶审沉坚善妈"
    "刘读啊超免压银买皇养伊怀执副乱抗犯追帮宣佛岁航优怪香著田铁控"
    "税左右份穿艺背阵草脚概恶块顿敢守酒岛托央户烈洋哥索胡款靠评版"
    "宝座释景顾弟登货互付伯慢欧换闻危忙核暗姐介坏讨丽良序升监临亮"
    "露永呼味野架域沙掉括舰鱼杂误湾吉减编楚肯测败屋跑梦散温困剑渐"
    "封救贵枪缺楼县尚毫移娘朋画班智亦耳恩短掌恐遗固席松秘谢鲁遇康"
    "虑幸均销钟诗藏赶剧票损忽巨炮旧端探湖录叶春乡附吸予礼港雨呀板"
    "庭妇归睛饭额含顺输摇招婚脱补谓督毒油疗旅泽材灭逐莫笔亡鲜词圣"
    "择寻厂睡博勒烟授诺伦岸奥唐卖俄炸载洛健堂旁宫喝借君禁阴园谋宋"
    "避抓荣姑孙逃牙束跳顶玉镇雪午练迫爷篇肉嘴馆遍凡础洞卷坦牛宁纸"
    "诸训私庄祖丝翻暴森塔默握戏隐熟骨访弱蒙歌店鬼软典欲萨伙遭盘爸"
    "扩盖弄雄稳忘亿刺拥徒姆杨齐赛趣曲刀床迎冰虚玩析窗醒妻透购替塞"
    "努休虎扬途侵刑绿兄迅套贸毕唯谷轮库迹尤竞街促延震弃甲伟麻川申"
    "缓潜闪售灯针哲络抵朱埃抱鼓植纯夏忍页杰筑折郑贝尊吴秀混臣雅振"
    "染盛怒舞圆搞狂措姓残秋培迷诚宽宇猛摆梅毁伸摩盟末乃悲拍丁赵硬"
    "麦蒋操耶阻订彩抽赞魔纷沿喊违妹浪汇币丰蓝殊献桌啦瓦莱援译夺汽"
    "烧距裁偏符勇触课敬哭懂墙袭召罚侠厅拜巧侧韩冒债曼融惯享戴童犹"
    "乘挂奖绍厚纵障讯涉彻刊丈爆乌役描洗玛患妙镜唱烦签仙彼弗症仿倾"
    "牌陷鸟轰咱菜闭奋庆撤泪茶疾缘播朗杜奶季丹狗尾仪偷奔珠虫驻孔宜"
    "艾桥淡翼恨繁寒伴叹旦愈潮粮缩罢聚径恰挑袋灰捕徐珍幕映裂泰隔启"
    "尖忠累炎暂估泛荒偿横拒瑞忆孤鼻闹羊呆厉衡胞零穷舍码赫婆魂灾洪"
    "腿胆津俗辩胸晓劲贫仁偶辑邦恢赖圈摸仰润堆碰艇稍迟辆废净凶署壁"
    "御奉旋冬矿抬蛋晨伏吹鸡倍糊秦盾杯租骑乏隆诊奴摄丧污渡旗甘耐凭"
    "扎抢绪粗肩梁幻菲皆碎宙叔岩荡综爬荷悉蒂返井壮薄悄扫敏碍殖详迪"
    "矛霍允幅撒剩凯颗骂赏液番箱贴漫酸郎腰舒眉忧浮辛恋餐吓挺励辞艘"
    "键伍峰尺昨黎辈贯侦滑券崇扰宪绕趋慈乔阅汗枝拖墨胁插箭腊粉泥氏"
    "彭拔骗凤慧媒佩愤扑龄驱惜豪掩兼跃尸肃帕驶堡届欣惠册储飘桑闲惨"
    "洁踪勃宾频仇磨递邪撞拟滚奏巡颜剂绩贡疯坡瞧截燃焦殿伪柳锁逼颇"
    "昏劝呈搜勤戒驾漂饮曹朵仔柔俩孟腐幼践籍牧凉牲佳娜浓芳稿竹腹跌"
    "逻垂遵脉貌柏狱猜怜惑陶兽帐饰贷昌叙躺钢沟寄扶铺邓寿惧询汤盗肥"
    "尝匆辉奈扣廷澳嘛董迁凝慰厌脏腾幽怨鞋丢埋泉涌辖躲晋紫艰魏吾慌"
    "祝邮吐狠鉴曰械咬邻赤挤弯椅陪割揭韦悟聪雾锋梯猫祥阔誉筹丛牵鸣"
    "沈阁穆屈旨袖猎臂蛇贺柱抛鼠瑟戈牢逊迈欺吨琴衰瓶恼燕仲诱狼池疼"
    "卢仗冠粒遥吕玄尘冯抚浅敦纠钻晶岂峡苍喷耗凌敲菌赔涂粹扁亏寂煤"
    "熊恭湿循暖糖赋抑秩帽哀宿踏烂袁侯抖夹昆肝擦猪炼恒慎搬纽纹玻渔"
    "磁铜齿跨押怖漠疲叛遣兹祭醉拳弥斜档稀捷肤疫肿豆削岗晃吞宏癌肚"
    "隶履涨耀扭坛拨沃绘伐堪仆郭牺歼墓雇廉契拼惩捉覆刷劫嫌瓜歇雕闷"
    "乳串娃缴唤赢莲霸桃妥瘦搭赴岳嘉舱俊址庞耕锐缝悔邀玲惟斥宅添挖"
    "呵讼氧浩羽斤酷掠妖祸侍乙妨贪挣汪尿莉悬唇翰仓轨枚盐览傅帅庙芬"
    "屏寺胖璃愚滴疏萧姿颤丑劣柯寸扔盯辱匹俱辨饿蜂哦腔郁溃谨糟葛苗"
    "肠忌溜鸿爵鹏鹰笼丘桂滋聊挡纲肌茨壳痕碗穴膀卓贤卧膜毅锦欠哩函"
    "茫昂薛皱夸豫胃舌剥傲拾窝睁携陵哼棉晴铃填饲渴吻扮逆脆喘罩卜炉"
    "柴愉绳胎蓄眠竭喂傻慕浑奸扇柜悦拦诞饱乾泡贼亭夕爹酬儒姻卵氛泄"
    "杆挨僧蜜吟猩遂狭肖甜霞驳裕顽於摘矮秒卿畜咽披辅勾盆疆赌塑畏吵"
    "囊嗯泊肺骤缠冈羞瞪吊贾漏斑涛悠鹿俘锡卑葬铭滩嫁催璇翅盒蛮矣潘"
    "歧赐鲍锅廊拆灌勉盲宰佐啥胀扯禧辽抹筒棋裤唉朴咐孕誓喉妄拘链驰"
    "栏逝窃艳臭纤玑棵趁匠盈翁愁瞬婴孝颈倘浙谅蔽畅赠妮莎尉冻跪闯葡"
    "後厨鸭颠遮谊圳吁仑辟瘤嫂陀框谭亨钦庸歉芝吼甫衫摊宴嘱衷娇陕矩"
    "浦讶耸裸碧摧薪淋耻胶屠鹅饥盼脖虹翠崩账萍逢赚撑翔倡绵猴枯巫昭"
    "怔渊凑溪蠢禅阐旺寓藤匪伞碑挪琼脂谎慨菩萄狮掘抄岭晕逮砍掏狄晰"
    "罕挽脾舟痴蔡剪脊弓懒叉拐喃僚捐姊骚拓歪粘柄坑陌窄湘兆崖骄刹鞭"
    "芒筋聘钩棍嚷腺弦焰耍俯厘愣厦恳饶钉寡憾摔叠惹喻谱愧煌徽溶坠煞"
    "巾滥洒堵瓷咒姨棒郡浴媚稣淮哎屁漆淫巢吩撰啸滞玫硕钓蝶膝姚茂躯"
    "吏猿寨恕渠戚辰舶颁惶狐讽笨袍嘲啡泼衔倦涵雀旬僵撕肢垄夷逸茅侨"
    "舆窑涅蒲谦杭噢弊勋刮郊凄捧浸砖鼎篮蒸饼亩肾陡爪兔殷贞荐哑炭坟"
    "眨搏咳拢舅昧擅爽咖搁禄雌哨巩绢螺裹昔轩谬谍龟媳姜瞎冤鸦蓬巷琳"
    "栽沾诈斋瞒彪厄咨纺罐桶壤糕颂膨谐垒咕隙辣绑宠嘿兑霉挫稽辐乞纱"
    "裙嘻哇绣杖塘衍轴攀膊譬斌祈踢肆坎轿棚泣屡躁邱凰溢椎砸趟帘帆栖"
    "窜丸斩堤塌贩厢掀喀乖谜捏阎滨虏匙芦苹卸沼钥株祷剖熙哗劈怯棠胳"
    "桩瑰娱娶沫嗓蹲焚淘嫩";
// The traditional forms of common characters, which Big5 names are written in.
constexpr std::string_view kTraditionalForms =
    "們這個來為國說時會對過發動種經麼現當沒還進從實樣無與長機開點"
    "問間頭應戰體見認關給總電數報結記請務場計資區隊統決張裡萬傳師"
    "東車產學習鄉寫聽讓識條際處戲歲樂驗變離雙難觀顯讀屬齊歡類響擊"
    "號隨劃專業執據權職廣殺轉術錢兒導構獨確書價範圍邊親積義壓團險"
    "陽陰麗嚴紅綠藍黃聲歷藝圖檔夾華衛連運遠適選週錄鐘門閱陸陳雜雲"
    "須頁順領題顏風飛飯館馬騎髮鬥魚鳥麥齒龍龜網軟視訊腦頻單準備設"
    "測試簡議紀";
// The kanji of the first three school years in Japan.
constexpr std::string_view kCommonKanji =
    "一右雨円王音下火花貝学気九休玉金空月犬見五口校左三山子四糸字"
    "耳七車手十出女小上森人水正生青夕石赤千川先早草足村大男竹中虫"
    "町天田土二日入年白八百文木本名目立力林六引羽雲園遠何科夏家歌"
    "画回会海絵外角楽活間丸岩顔汽記帰弓牛魚京強教近兄形計元言原戸"
    "古午後語工公広交光考行高黄合谷国黒今才細作算止市矢姉思紙寺自"
    "時室社弱首秋週春書少場色食心新親図数西声星晴切雪船線前組走多"
    "太体台地池知茶昼長鳥朝直通弟店点電刀冬当東答頭同道読内南肉馬"
    "売買麦半番父風分聞米歩母方北毎妹万明鳴毛門夜野友用曜来里理話"
    "悪安暗医委意育員院飲運泳駅央横屋温化荷界開階寒感漢館岸起期客"
    "究急級宮球去橋業曲局銀区苦具君係軽血決研県庫湖向幸港号根祭皿"
    "仕死使始指歯詩次事持式実写者主守取酒受州拾終習集住重宿所暑助"
    "昭消商章勝乗植申身神真深進世整昔全相送想息速族他打対待代第題"
    "炭短談着注柱丁帳調追定庭笛鉄転都度投豆島湯登等動童農波配倍箱"
    "畑発反坂板皮悲美鼻筆氷表秒病品負部服福物平返勉放味命面問役薬"
    "由油有遊予羊洋葉陽様落流旅両緑礼列練路和";
// The commonest Hangul syllables.
constexpr std::string_view kCommonHangul =
    "이다는에의을고하가지로한기서도사리자수시아나어인대해게부정구"
    "들있를것으면요그주니만상일전보장제과적라내성소마우여모원문비"
    "경세위신오화연동분까공관통학방회무실생발국식결개거미데러행저"
    "및조영월간중차선계금물용현진됐되려말며야드같던했습울파폴더료"
    "음악새";

// How common, in its own script, each character is that a code page reads out of the bytes,
// from the bytes' layout in the page. ASCII counts for nothing.
struct Weight {
  double sum = 0;
  size_t chars = 0;
  void add(double w) {
    sum += w;
    ++chars;
  }
};

bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// One character of a page of one or two bytes (more for GB18030 and EUC-JP): its weight and
// how many bytes it takes, given its first byte a (0x80 or more) and the next one b (0 at the
// end).
struct Char {
  double weight;
  size_t bytes;
};

Char gbkChar(unsigned char a, unsigned char b) {
  if (in(b, 0x30, 0x39)) return {0, 4};  // a four-byte sequence of GB18030: rare characters
  const bool gb2312 = in(b, 0xA1, 0xFE);
  if (gb2312 && in(a, 0xB0, 0xD7)) return {1, 2};  // the first level: the 3,755 commonest
  if (gb2312 && in(a, 0xD8, 0xF7)) return {0.3, 2};
  if (gb2312 && (a == 0xA1 || a == 0xA3)) return {0.8, 2};  // punctuation, full-width forms
  if (gb2312 && in(a, 0xA2, 0xA9)) return {0.2, 2};         // kana, Greek, Cyrillic, boxes
  return {0.05, 2};                                         // GBK's extension
}

Char big5Char(unsigned char a, unsigned char b) {
  const unsigned code = a * 256u + b;
  if (code >= 0xA440 && code <= 0xC67E) return {1, 2};  // the 5,401 frequently used
  if (a == 0xA1) return {0.8, 2};
  if (in(a, 0xC9, 0xF9)) return {0.3, 2};
  if (in(a, 0xA2, 0xA3)) return {0.2, 2};
  return {0, 2};
}

Char shiftJisChar(unsigned char a, unsigned char b) {
  if (in(a, 0xA1, 0xDF)) return {0.3, 1};  // half-width katakana
  const unsigned code = a * 256u + b;
  if ((code >= 0x829F && code <= 0x82F1) || (code >= 0x8340 && code <= 0x8396) ||
      (code >= 0x889F && code <= 0x9872))
    return {1, 2};  // hiragana, katakana, the first kanji level
  if (a == 0x81) return {0.6, 2};
  if (a == 0x82) return {0.5, 2};  // full-width digits and letters
  if ((code >= 0x989F && code <= 0x9FFC) || (code >= 0xE040 && code <= 0xEAA4)) return {0.3, 2};
  return {0.05, 2};
}

Char eucJpChar(unsigned char a, unsigned char b) {
  if (a == 0x8E) return {0.3, 2};   // half-width katakana
  if (a == 0x8F) return {0.05, 3};  // the supplementary kanji
  if (a == 0xA4 || a == 0xA5 || in(a, 0xB0, 0xCF))
    return {1, 2};  // hiragana, katakana, the first kanji level
  if (a == 0xA1) return {0.6, 2};
  if (a == 0xA3) return {0.5, 2};  // full-width digits and letters
  if (in(a, 0xD0, 0xF4) && in(b, 0xA1, 0xFE)) return {0.3, 2};
  return {0.05, 2};
}

Char eucKrChar(unsigned char a, unsigned char b) {
  const bool ks = in(b, 0xA1, 0xFE);
  if (ks && in(a, 0xB0, 0xC8)) return {1, 2};  // the 2,350 Hangul syllables
  if (ks && (a == 0xA1 || a == 0xA3)) return {0.5, 2};
  if (ks && in(a, 0xCA, 0xFD)) return {0.2, 2};
  return {0.1, 2};
}

void weighMultiByte(std::string_view s, Weight& w, Char (*charAt)(unsigned char, unsigned char)) {
  for (size_t i = 0; i < s.size();) {
    const auto a = static_cast<unsigned char>(s[i]);
    if (a < 0x80) {
      ++i;
      continue;
    }
    const auto b = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    const Char c = charAt(a, b);
    w.add(c.weight);
    i += c.bytes;
  }
}

// Russian letters by how often they are written, per mille, in alphabetical order (ё last).
constexpr std::array<int, 33> kRussianFrequency = {80, 16, 45, 17,  30, 85, 9,  16, 74, 12, 35,
                                                   44, 32, 67, 110, 28, 47, 55, 63, 26, 3,  10,
                                                   5,  14, 7,  4,   1,  19, 17, 3,  6,  20, 1};

// A Cyrillic letter in a code page: its place in the alphabet (0 to 32, ё 32) and its case.
struct Letter {
  int index = -1;
  bool upper = false;
};

Letter cyrillicLetter(std::string_view page, unsigned char c) {
  // KOI8-R keeps the letters in the order of their Latin look-alikes.
  static constexpr std::array<unsigned char, 32> kKoiOrder = {
      30, 0,  1,  22, 4,  5,  20, 3, 21, 8,  9, 10, 11, 12, 13, 14,
      15, 31, 16, 17, 18, 19, 6,  2, 28, 27, 7, 24, 29, 25, 23, 26};
  if (page == "CP866") {
    if (in(c, 0x80, 0x9F)) return {c - 0x80, true};
    if (in(c, 0xA0, 0xAF)) return {c - 0xA0, false};
    if (in(c, 0xE0, 0xEF)) return {c - 0xE0 + 16, false};
    if (c == 0xF0) return {32, true};
    if (c == 0xF1) return {32, false};
  } else if (page == "CP1251") {
    if (in(c, 0xC0, 0xDF)) return {c - 0xC0, true};
    if (in(c, 0xE0, 0xFF)) return {c - 0xE0, false};
    if (c == 0xA8) return {32, true};
    if (c == 0xB8) return {32, false};
  } else {
    if (in(c, 0xC0, 0xDF)) return {kKoiOrder[c - 0xC0], false};
    if (in(c, 0xE0, 0xFF)) return {kKoiOrder[c - 0xE0], true};
    if (c == 0xA3) return {32, false};
    if (c == 0xB3) return {32, true};
  }
  return {};
}

bool asciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Words of Russian letters: common letters in a plausible case (all lower, all upper, or one
// capital first) weigh most; a word run into Latin letters is no Russian word.
void weighCyrillic(std::string_view page, std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (cyrillicLetter(page, c).index < 0) {
      w.add(0);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80 &&
           cyrillicLetter(page, static_cast<unsigned char>(s[end])).index >= 0)
      ++end;
    const bool mixed = (i > 0 && asciiLetter(static_cast<unsigned char>(s[i - 1]))) ||
                       (end < s.size() && asciiLetter(static_cast<unsigned char>(s[end])));
    size_t uppers = 0;
    bool laterUpper = false;
    for (size_t k = i; k < end; ++k) {
      if (cyrillicLetter(page, static_cast<unsigned char>(s[k])).upper) {
        ++uppers;
        if (k > i) laterUpper = true;
      }
    }
    const size_t len = end - i;
    const bool plausible = uppers == len || !laterUpper;
    for (size_t k = i; k < end; ++k) {
      const Letter l = cyrillicLetter(page, static_cast<unsigned char>(s[k]));
      const double common = std::min(1.0, kRussianFrequency[l.index] / 40.0);
      // A letter alone says little: any single byte reads as a letter of some page.
      const double alone = len == 1 ? 0.6 : 1.0;
      w.add(mixed ? 0 : (plausible ? 1.0 : 0.5) * (0.5 + 0.5 * common) * alone);
    }
    i = end;
  }
}

// Names that are valid UTF-8 through and through: how likely their characters are in a name.
void weighUtf8(std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3040 && cp <= 0x30FF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3))
      w.add(1);  // CJK ideographs, kana, Hangul
    else if ((cp >= 0xC0 && cp <= 0xFF) || (cp >= 0x410 && cp <= 0x451) ||
             (cp >= 0x2010 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) ||
             (cp >= 0xFF00 && cp <= 0xFFEF))
      w.add(0.8);  // Latin-1 and Russian letters, punctuation, full-width forms
    else if (cp >= 0x100 && cp <= 0x17F)
      w.add(0.6);
    else
      w.add(0.1);
  }
}

bool besideAsciiLetter(std::string_view s, size_t i) {
  auto letter = [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  return (i > 0 && letter(static_cast<unsigned char>(s[i - 1]))) ||
         (i + 1 < s.size() && letter(static_cast<unsigned char>(s[i + 1])));
}

// A byte of a page of Western letters: a letter, common in the languages written with it (the
// accented vowels and the letters of German, French, Spanish and the Nordic languages) or not,
// or anything else with a weight of its own.
struct WesternByte {
  bool letter;
  bool common;
  double other;
};

WesternByte windows1252Byte(unsigned char c) {
  static constexpr std::string_view kCommon =
      "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xE9\xE8\xEA\xE0\xE2\xE7\xF4\xEE\xEF\xFB\xF9\xF1\xE1\xED\xF3"
      "\xFA\xC9\xE5\xC5\xF8\xD8\xE6\xC6";
  const bool letter = c >= 0xC0 && c != 0xD7 && c != 0xF7;
  // The page's quotes, dashes and the euro sign; its other signs.
  return {letter, kCommon.find(static_cast<char>(c)) != std::string_view::npos,
          in(c, 0x80, 0x9F) ? 0.3 : 0.1};
}

WesternByte cp437Byte(unsigned char c) {
  static constexpr std::string_view kCommon =
      "\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x8F\x90\x91\x92\x93\x94\x96\x97\x99"
      "\x9A\xA0\xA1\xA2\xA3\xA4\xE1";
  // Past the letters: box drawing, Greek and mathematics.
  return {c <= 0xA5 || c == 0xE1, kCommon.find(static_cast<char>(c)) != std::string_view::npos,
          0.05};
}

// Letters weigh most when common, and inside a word of Latin letters most of all.
void weighWestern(std::string_view s, Weight& w, WesternByte (*byteOf)(unsigned char)) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) continue;
    const WesternByte b = byteOf(c);
    w.add(b.letter ? (b.common ? 0.8 : 0.5) + (besideAsciiLetter(s, i) ? 0.2 : 0) : b.other);
  }
}

// Code points of UTF-8 text, in order.
template <typename Each>
void eachCodePoint(std::string_view s, Each each) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = len == 1 ? c : c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    each(cp);
    i += len;
  }
}

std::unordered_set<uint32_t> codePointsOf(std::initializer_list<std::string_view> texts) {
  std::unordered_set<uint32_t> set;
  for (std::string_view t : texts) eachCodePoint(t, [&](uint32_t cp) { set.insert(cp); });
  return set;
}

bool ideograph(uint32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; }
bool hangul(uint32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

// What a character the layout weighed as common loses when it isn't among the commonest of
// its language: the lists of Chinese and Japanese are short beside their pages' first levels,
// the Korean page holds the syllables in use already.
double rarityOf(std::string_view page, const std::vector<std::string>& names) {
  static const std::unordered_set<uint32_t> kChinese = codePointsOf({kCommonChinese});
  static const std::unordered_set<uint32_t> kBig5 =
      codePointsOf({kCommonChinese, kTraditionalForms});
  static const std::unordered_set<uint32_t> kJapanese = codePointsOf({kCommonKanji});
  static const std::unordered_set<uint32_t> kKorean = codePointsOf({kCommonHangul});
  const std::unordered_set<uint32_t>* common = nullptr;
  bool (*counted)(uint32_t) = ideograph;
  double loss = 0.25;
  if (page == "GBK") {
    common = &kChinese;
  } else if (page == "Big5") {
    common = &kBig5;
  } else if (page == "Shift_JIS" || page == "EUC-JP") {
    common = &kJapanese;
  } else if (page == "EUC-KR") {
    common = &kKorean;
    counted = hangul;
    loss = 0.1;
  } else {
    return 0;
  }
  CodePageReader reader(page);
  double lost = 0;
  for (const auto& n : names) {
    const std::optional<std::string> read = reader.read(n);
    if (!read) continue;
    eachCodePoint(*read, [&](uint32_t cp) {
      if (counted(cp) && !common->contains(cp)) lost += loss;
    });
  }
  return lost;
}

}  // namespace

double weighNames(std::string_view page, const std::vector<std::string>& names) {
  Weight w;
  for (const auto& n : names) {
    if (page == "UTF-8")
      weighUtf8(n, w);
    else if (page == "GBK")
      weighMultiByte(n, w, gbkChar);
    else if (page == "Big5")
      weighMultiByte(n, w, big5Char);
    else if (page == "Shift_JIS")
      weighMultiByte(n, w, shiftJisChar);
    else if (page == "EUC-JP")
      weighMultiByte(n, w, eucJpChar);
    else if (page == "EUC-KR")
      weighMultiByte(n, w, eucKrChar);
    else if (page == "CP437")
      weighWestern(n, w, cp437Byte);
    else if (page == "Windows-1252")
      weighWestern(n, w, windows1252Byte);
    else
      weighCyrillic(page, n, w);
  }
  if (w.chars == 0) return 0;
  const double sum = std::max(0.0, w.sum - rarityOf(page, names));
  return sum / static_cast<double>(w.chars);
}

std::string restoreBackslashes(std::string_view path, std::string_view page) {
  std::string out(path);
  const bool sjis = page == "Shift_JIS";
  if (!sjis && page != "GBK" && page != "Big5") return out;
  for (size_t i = 0; i + 1 < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    const bool lead = sjis ? (in(c, 0x81, 0x9F) || in(c, 0xE0, 0xFC)) : in(c, 0x81, 0xFE);
    if (!lead) {
      ++i;
      continue;
    }
    // GB18030's characters of four bytes have a digit second.
    if (!sjis && in(static_cast<unsigned char>(out[i + 1]), 0x30, 0x39)) {
      i += 4;
      continue;
    }
    if (out[i + 1] == '/') out[i + 1] = '\\';
    i += 2;
  }
  return out;
}

}  // namespace tdr
